// Recipient and sender texts as a user or an assistant may give them: whatever parses as a mailbox
// must be safe inside an SMTP path "<addr>", so no envelope address holds a blank, an angle bracket or
// a line break.
#include <cstdint>
#include <string>
#include <string_view>

#include "mail/mime/mime.h"

namespace {

bool safe_in_path(std::string_view addr) {
  for (char c : addr)
    if (c == ' ' || c == '\t' || c == '<' || c == '>' || c == '\r' || c == '\n' || c == '\0') return false;
  return !addr.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  brindlex::AccountConfig account;
  account.email = "me@example.com";
  brindlex::DraftInput draft;
  draft.to = text;
  draft.subject = "s";
  draft.body = "b";
  if (auto built = brindlex::build_message(account, draft)) {
    for (const auto& to : built->envelope_to)
      if (!safe_in_path(to)) __builtin_trap();
  }
  // The same text as the sender.
  account.email = text;
  draft.to = "you@example.com";
  if (auto built = brindlex::build_message(account, draft))
    if (!safe_in_path(built->envelope_from)) __builtin_trap();
  return 0;
}
