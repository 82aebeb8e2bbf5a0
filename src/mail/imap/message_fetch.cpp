// Whole-message fetches: the message view, the raw source for .eml files, one attachment.
#include <malloc.h>

#include <future>
#include <mutex>
#include <system_error>
#include <string>
#include <utility>

#include "mail/imap/imap.h"
#include "mail/imap/session.h"
#include "mail/imap/special_folders.h"
#include "mail/mime/mime.h"
#include "model/records_json.h"

namespace brindlex {

namespace {

// Not a PEEK item: the server sets \Seen.
constexpr const char* FULL_FETCH_ITEMS = "(UID RFC822)";

// From this size on, a body's text is made from its HTML on a thread of its own while the answer is
// written; below it, a thread costs more than it saves.
constexpr std::size_t TEXT_ALONGSIDE_BYTES = 256 * 1024;


enum class FetchOutcome { Found, NoItem, NoData };

struct Fetched {
  ImapSession session;
  FetchOutcome outcome = FetchOutcome::NoItem;
  std::string bytes;
};

const std::string* message_data(const imap::FetchItem& item) {
  if (const auto* d = item.section("RFC822")) return d;
  return item.section("BODY[]");
}

// Taken out of the response, not copied: a message may be tens of megabytes.
std::string take_message_data(imap::FetchItem& item) {
  const std::string* data = message_data(item);
  for (auto& [name, bytes] : item.sections)
    if (&bytes == data) return std::move(bytes);
  return {};
}

// glibc raises its trim and mmap thresholds to the largest block freed (up to 32 and 64 MiB), after
// which the top of each thread's heap is never given back, not even by malloc_trim. Fixing the trim
// threshold at its default keeps both where they start; after a big message the freed pages inside the
// heaps are handed back too, so the process returns to its idle size.
constexpr std::size_t BIG_MESSAGE_BYTES = 4u << 20;
constexpr int MALLOC_TRIM_THRESHOLD = 128 * 1024;
class ReturnMemoryAfter {
 public:
  ReturnMemoryAfter() {
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_TRIM_THRESHOLD, MALLOC_TRIM_THRESHOLD); });
  }
  ReturnMemoryAfter(const ReturnMemoryAfter&) = delete;
  ReturnMemoryAfter& operator=(const ReturnMemoryAfter&) = delete;
  void note(std::size_t message_size) { big_ = big_ || message_size >= BIG_MESSAGE_BYTES; }
  ~ReturnMemoryAfter() {
    if (big_) malloc_trim(0);
  }

 private:
  bool big_ = false;
};

// Connect, select, fetch. The item taken is the one that carries the requested UID: a server may
// send FETCH data of other messages (flag changes by another client) before it.
Result<Fetched> fetch_whole(const AccountConfig& account, const std::string& folder, uint32_t uid) {
  auto session = imap_open_folder(account, folder);
  if (!session) return fail(session.error());
  auto items = session->uid_fetch(std::to_string(uid), FULL_FETCH_ITEMS);
  if (!items) return fail(fill_text(TEXT_BODY_FETCH_FAILED, {items.error()}));
  Fetched out{std::move(*session), FetchOutcome::NoItem, {}};
  imap::FetchItem* chosen = nullptr;
  for (auto& item : *items) {
    if (item.uid != uid) continue;
    if (!chosen || (!message_data(*chosen) && message_data(item))) chosen = &item;
  }
  if (!chosen) {
    out.outcome = FetchOutcome::NoItem;
  } else if (message_data(*chosen)) {
    out.outcome = FetchOutcome::Found;
    out.bytes = take_message_data(*chosen);
  } else {
    out.outcome = FetchOutcome::NoData;
  }
  return out;
}

// Steps shared by the message view and the attachment fetch: LOGOUT before parsing.
Result<ParsedMessage> fetch_parsed(const AccountConfig& account, const std::string& folder, uint32_t uid,
                                   AttachmentData want, ReturnMemoryAfter& memory,
                                   TextFromHtml text = TextFromHtml::Now) {
  auto fetched = fetch_whole(account, folder, uid);
  if (!fetched) return fail(fetched.error());
  if (fetched->outcome == FetchOutcome::NoItem) return fail(TEXT_MESSAGE_NOT_FOUND);
  if (fetched->outcome == FetchOutcome::NoData) return fail(TEXT_BODY_EMPTY);
  std::string bytes = std::move(fetched->bytes);
  memory.note(bytes.size());
  fetched->session.logout();
  auto parsed = mime_parse_message(bytes, want, text);
  if (!parsed) return fail(TEXT_PARSE_FAILED);
  return std::move(*parsed);
}

}  // namespace

Result<MessageBody> imap_get_message(const AccountConfig& account, const std::string& folder, uint32_t uid) {
  ReturnMemoryAfter memory;
  // The view lists attachments by size only.
  auto parsed = fetch_parsed(account, folder, uid, AttachmentData::none(), memory);
  if (!parsed) return fail(parsed.error());
  return message_body_from_parsed(uid, std::move(*parsed));
}

Result<std::string> imap_get_message_json(const AccountConfig& account, const std::string& folder, uint32_t uid) {
  ReturnMemoryAfter memory;
  auto parsed = fetch_parsed(account, folder, uid, AttachmentData::none(), memory, TextFromHtml::Later);
  if (!parsed) return fail(parsed.error());
  const bool from_html = parsed->html && !parsed->text;
  MessageBody body = message_body_from_parsed(uid, std::move(*parsed));
  if (!from_html) return message_body_to_json_bytes(std::move(body));
  const std::string_view html = *body.html;
  // Declared after the body: a thread still reading its HTML is joined before the HTML is freed.
  std::future<std::string> text;
  if (html.size() >= TEXT_ALONGSIDE_BYTES) {
    try {
      text = std::async(std::launch::async, [html] { return html_to_text(html); });
    } catch (const std::system_error&) {
      // No thread to be had: the text is made in turn below.
    }
  }
  return message_body_to_json_bytes(std::move(body), [&]() -> std::optional<std::string> {
    return text.valid() ? text.get() : html_to_text(html);
  });
}

Result<std::string> imap_fetch_raw(const AccountConfig& account, const std::string& folder, uint32_t uid) {
  ReturnMemoryAfter memory;
  auto fetched = fetch_whole(account, folder, uid);
  if (!fetched) return fail(fetched.error());
  if (fetched->outcome != FetchOutcome::Found) return fail(TEXT_BODY_EMPTY);
  memory.note(fetched->bytes.size());
  std::string bytes = std::move(fetched->bytes);
  fetched->session.logout();
  return bytes;
}

Result<std::pair<std::string, std::string>> imap_fetch_attachment(const AccountConfig& account,
                                                                  const std::string& folder, uint32_t uid,
                                                                  std::size_t index) {
  ReturnMemoryAfter memory;
  auto parsed = fetch_parsed(account, folder, uid, AttachmentData::only(index), memory);
  if (!parsed) return fail(parsed.error());
  if (index >= parsed->attachments.size()) return fail(TEXT_NO_SUCH_ATTACHMENT);
  auto& part = parsed->attachments[index];
  return std::pair<std::string, std::string>{std::move(part.name), std::move(part.data)};
}

}  // namespace brindlex
