/*
 * Sets or clears a flag on one message, or moves it to another folder, each over its own
 * connection with the folder opened first. Both flag setters go through one helper and differ only
 * in flag and failure text.
 */
#include "mail/imap/imap.h"
#include "mail/imap/session.h"
#include "mail/imap/special_folders.h"

namespace brindlex {

namespace {


Status store_flag(const AccountConfig& account, const std::string& folder, uint32_t uid, bool on,
                  const char* flag, const char* failure_text) {
  auto s = imap_open_folder(account, folder);
  if (!s) return fail(s.error());
  // With on set and \Seen this gives "+FLAGS (\Seen)", which adds the flag and leaves the others;
  // "-" takes just that flag away.
  std::string item = std::string(on ? "+" : "-") + "FLAGS (" + flag + ")";
  if (auto r = s->uid_store(std::to_string(uid), item); !r) return fail(fill_text(failure_text, {r.error()}));
  s->logout();
  return {};
}

}  // namespace

Status imap_set_seen(const AccountConfig& account, const std::string& folder, uint32_t uid, bool seen) {
  return store_flag(account, folder, uid, seen, "\\Seen", TEXT_SEEN_FAILED);
}

Status imap_set_flagged(const AccountConfig& account, const std::string& folder, uint32_t uid, bool flagged) {
  return store_flag(account, folder, uid, flagged, "\\Flagged", TEXT_FLAGGED_FAILED);
}

Status imap_move_message(const AccountConfig& account, const std::string& folder, uint32_t uid,
                         const std::string& target) {
  auto s = imap_open_folder(account, folder);
  if (!s) return fail(s.error());
  // The UID keeps naming the same message when others are removed, unlike a sequence number.
  if (auto r = s->uid_move(std::to_string(uid), target); !r) return fail(fill_text(TEXT_MOVE_FAILED, {r.error()}));
  s->logout();
  return {};
}

}  // namespace brindlex
