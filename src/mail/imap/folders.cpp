/*
 * Lists, creates, renames and deletes folders and counts their unread messages, each operation
 * over its own connection. A listed folder carries the server's encoded name beside a decoded one
 * for display, and the encoded name is what later operations send back. New names arrive as plain
 * text and are encoded here. INBOX in any letter case is reported as "INBOX" and sorts first.
 */
#include <algorithm>

#include "mail/imap/imap.h"
#include "mail/imap/mutf7.h"
#include "mail/imap/operations.h"
#include "mail/imap/session.h"
#include "mail/imap/special_folders.h"

namespace brindlex {

namespace {


char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// RFC 3501 makes every letter case of INBOX the same mailbox; the page looks it up as "INBOX".
std::string canonical_folder_name(const std::string& name) { return is_inbox_name(name) ? "INBOX" : name; }

}  // namespace

// Folds ASCII letters only, independent of the locale. "inbox" matches, while "INBOX/Work" already
// fails on its length.
bool is_inbox_name(std::string_view name) {
  constexpr std::string_view inbox = "INBOX";
  if (name.size() != inbox.size()) return false;
  for (std::size_t i = 0; i < inbox.size(); ++i)
    if (ascii_upper(name[i]) != inbox[i]) return false;
  return true;
}

FolderInfo folder_info_from_list_entry(const imap::ListEntry& entry) {
  FolderInfo f;
  f.name = canonical_folder_name(entry.name);
  f.display_name = decode_mutf7(f.name);
  f.delimiter = entry.delimiter;
  f.selectable = !entry.noselect;
  return f;
}

// INBOX comes before "Archive" although "A" sorts lower. When both or neither are INBOX, byte
// order decides, which keeps the ordering consistent as the sort requires.
bool folder_order(const FolderInfo& a, const FolderInfo& b) {
  bool ai = is_inbox_name(a.name), bi = is_inbox_name(b.name);
  if (ai != bi) return ai;
  // std::string compares bytes as unsigned char.
  return a.name < b.name;
}

// Names keep the server's own spelling, since they are sent back in STATUS; the caller makes INBOX
// uniform only in its result.
std::vector<std::string> selectable_folder_names(const std::vector<imap::ListEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    if (!e.noselect) out.push_back(e.name);
  return out;
}

Result<std::vector<FolderInfo>> imap_list_folders(const AccountConfig& account) {
  auto s = imap_connect(account);
  if (!s) return fail(s.error());
  auto entries = s->list("", "*");
  if (!entries) return fail(fill_text(TEXT_LIST_FAILED, {entries.error()}));
  std::vector<FolderInfo> out;
  out.reserve(entries->size());
  for (const auto& e : *entries) out.push_back(folder_info_from_list_entry(e));
  s->logout();
  // Equal names, such as INBOX listed twice in different letter cases, keep the server's order.
  std::stable_sort(out.begin(), out.end(), folder_order);
  return out;
}

Result<std::vector<UnreadCount>> imap_unread_counts(const AccountConfig& account) {
  auto s = imap_connect(account);
  if (!s) return fail(s.error());
  auto entries = s->list("", "*");
  if (!entries) return fail(fill_text(TEXT_LIST_FAILED, {entries.error()}));
  std::vector<UnreadCount> out;
  for (const auto& name : selectable_folder_names(*entries)) {
    // A refused STATUS leaves the folder out; a broken connection leaves out every later one.
    auto st = s->status(name, "(UNSEEN)");
    if (!st) continue;
    // An answer without an UNSEEN number counts as 0.
    out.push_back(UnreadCount{canonical_folder_name(name), st->unseen.value_or(0)});
  }
  s->logout();
  return out;
}

Status imap_create_folder(const AccountConfig& account, const std::string& name) {
  auto s = imap_connect(account);
  if (!s) return fail(s.error());
  if (auto r = s->create(encode_mutf7(name)); !r) return fail(fill_text(TEXT_CREATE_FAILED, {r.error()}));
  s->logout();
  return {};
}

Status imap_delete_folder(const AccountConfig& account, const std::string& name) {
  auto s = imap_connect(account);
  if (!s) return fail(s.error());
  // The name goes out unencoded because it is expected in the server's form, as listed.
  if (auto r = s->delete_mailbox(name); !r) return fail(fill_text(TEXT_DELETE_FAILED, {r.error()}));
  s->logout();
  return {};
}

Status imap_rename_folder(const AccountConfig& account, const std::string& from, const std::string& to) {
  auto s = imap_connect(account);
  if (!s) return fail(s.error());
  // The two names differ in form: from is the server's encoded name, to is plain text. A new name
  // "Entwürfe" is "Entw&APw-rfe" in modified UTF-7.
  if (auto r = s->rename(from, encode_mutf7(to)); !r) return fail(fill_text(TEXT_RENAME_FAILED, {r.error()}));
  s->logout();
  return {};
}

}  // namespace brindlex
