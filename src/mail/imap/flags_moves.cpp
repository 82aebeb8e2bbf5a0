#include "mail/imap/imap.h"
#include "mail/imap/session.h"
#include "mail/imap/special_folders.h"

namespace brindlex {

namespace {

constexpr const char* TEXT_SEEN_FAILED = "フラグ更新に失敗しました: {}";
constexpr const char* TEXT_FLAGGED_FAILED = "スター更新に失敗しました: {}";
constexpr const char* TEXT_MOVE_FAILED = "移動に失敗しました: {}";

// Connect and SELECT the message's folder (read-write), the first steps of every message action.
Result<ImapSession> open_folder(const AccountConfig& account, const std::string& folder) {
  auto s = imap_connect(account);
  if (!s) return fail(s.error());
  if (auto sel = s->select(folder); !sel) return fail(fill_text(TEXT_SELECT_FAILED, {folder, sel.error()}));
  return s;
}

Status store_flag(const AccountConfig& account, const std::string& folder, uint32_t uid, bool on,
                  const char* flag, const char* failure_text) {
  auto s = open_folder(account, folder);
  if (!s) return fail(s.error());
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
  auto s = open_folder(account, folder);
  if (!s) return fail(s.error());
  if (auto r = s->uid_move(std::to_string(uid), target); !r) return fail(fill_text(TEXT_MOVE_FAILED, {r.error()}));
  s->logout();
  return {};
}

}  // namespace brindlex
