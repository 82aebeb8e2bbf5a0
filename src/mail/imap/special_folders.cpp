/*
 * Finds an account's junk, trash, archive or drafts folder in its LIST answer and moves or deletes
 * one message with it. The shared opening steps connect, list, match the role and SELECT the
 * source folder, then hand the live session on with the destination's name. Junk and archive
 * follow with one UID MOVE; trash first checks whether the message already lies there. A UID
 * counts only within the selected folder, so SELECT must come before the commands that carry one.
 */
#include "mail/imap/special_folders.h"

#include <glib.h>

#include <array>
#include <string_view>

#include "mail/imap/imap.h"
#include "mail/imap/mutf7.h"
#include "mail/imap/session.h"
#include "text/text.h"

namespace brindlex {

namespace {


// Words must be lower-case, as they are sought in a lower-cased name. An empty decoded_word would
// match every folder, because passes tests only the other two fields for emptiness.
struct RoleRule {
  std::array<std::string_view, 2> attributes;  // empty entries unused
  std::array<std::string_view, 2> words;
  std::string_view decoded_word;
};

const RoleRule& rule_for(SpecialFolderRole role) {
  static const RoleRule junk{{"\\Junk", ""}, {"junk", "spam"}, "迷惑"};
  static const RoleRule trash{{"\\Trash", ""}, {"trash", ""}, "ゴミ箱"};
  static const RoleRule archive{{"\\Archive", "\\All"}, {"all mail", "archive"}, "すべてのメール"};
  static const RoleRule drafts{{"\\Drafts", ""}, {"draft", ""}, "下書き"};
  switch (role) {
    case SpecialFolderRole::Junk: return junk;
    case SpecialFolderRole::Trash: return trash;
    case SpecialFolderRole::Archive: return archive;
    case SpecialFolderRole::Drafts: return drafts;
  }
  return drafts;
}

// Full Unicode lower-casing of UTF-8 text.
std::string unicode_lower(std::string_view s) {
  // GLib allocates the result, so it is copied into the string before g_free.
  gchar* low = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
  std::string out = low ? low : "";
  g_free(low);
  return out;
}

bool passes(const imap::ListEntry& e, const RoleRule& rule) {
  for (const auto& attr : e.attributes)
    for (auto want : rule.attributes)
      if (!want.empty() && ascii_iequals(attr, want)) return true;
  std::string lower = unicode_lower(e.name);
  for (auto word : rule.words)
    if (!word.empty() && lower.find(word) != std::string::npos) return true;
  // Raw names are in modified UTF-7, where Japanese letters are encoded, so this word can match
  // only after decoding.
  return decode_mutf7(e.name).find(rule.decoded_word) != std::string::npos;
}

struct Target {
  ImapSession session;
  std::string folder;
};

// Connect, LIST, find the role's folder and SELECT the message's folder.
Result<Target> open_for_move(const AccountConfig& account, const std::string& folder, SpecialFolderRole role,
                             const char* missing_text) {
  auto s = imap_connect(account);
  if (!s) return fail(s.error());
  auto entries = s->list("", "*");
  if (!entries) return fail(fill_text(TEXT_LIST_FAILED, {entries.error()}));
  auto found = imap_find_special_folder(*entries, role);
  if (!found) return fail(missing_text);
  // SELECT comes last, so a missing destination ends the operation before the source folder is
  // opened.
  if (auto sel = imap_select_folder(*s, folder); !sel) return fail(sel.error());
  return Target{std::move(*s), std::move(*found)};
}

// missing_text is shown as it stands; failure_text needs one "{}" for the server's description.
Status move_into(const AccountConfig& account, const std::string& folder, uint32_t uid, SpecialFolderRole role,
                 const char* missing_text, const char* failure_text) {
  auto t = open_for_move(account, folder, role, missing_text);
  if (!t) return fail(t.error());
  if (auto r = t->session.uid_move(std::to_string(uid), t->folder); !r)
    return fail(fill_text(failure_text, {r.error()}));
  t->session.logout();
  return {};
}

}  // namespace

std::optional<std::string> imap_find_special_folder(const std::vector<imap::ListEntry>& entries,
                                                    SpecialFolderRole role) {
  const RoleRule& rule = rule_for(role);
  // Entry order outranks the kind of match: "Old Spam" listed before a folder marked \Junk is the
  // one returned.
  for (const auto& e : entries)
    if (passes(e, rule)) return e.name;
  return std::nullopt;
}

Status imap_report_spam(const AccountConfig& account, const std::string& folder, uint32_t uid) {
  return move_into(account, folder, uid, SpecialFolderRole::Junk, TEXT_NO_JUNK_FOLDER, TEXT_SPAM_MOVE_FAILED);
}

Status imap_archive_message(const AccountConfig& account, const std::string& folder, uint32_t uid) {
  return move_into(account, folder, uid, SpecialFolderRole::Archive, TEXT_NO_ARCHIVE_FOLDER, TEXT_ARCHIVE_FAILED);
}

Status imap_move_to_trash(const AccountConfig& account, const std::string& folder, uint32_t uid) {
  auto t = open_for_move(account, folder, SpecialFolderRole::Trash, TEXT_NO_TRASH_FOLDER);
  if (!t) return fail(t.error());
  std::string set = std::to_string(uid);
  // The names are compared byte for byte in raw form. With UID 42 in the trash itself, 42 is
  // flagged and expunged; from another folder it is moved.
  if (folder == t->folder) {
    if (auto r = t->session.uid_store(set, "+FLAGS (\\Deleted)"); !r)
      return fail(fill_text(TEXT_DELETE_FLAG_FAILED, {r.error()}));
    // With UIDPLUS only this message goes (RFC 4315): other messages of the trash that carry
    // \Deleted, marked by another client or an interrupted run, stay.
    auto uidplus = t->session.has_capability("UIDPLUS");
    // By now the flag is set, so a failure from here on leaves the message in the trash marked
    // \Deleted.
    if (!uidplus) return fail(fill_text(TEXT_EXPUNGE_FAILED, {uidplus.error()}));
    auto r = *uidplus ? t->session.uid_expunge(set) : t->session.expunge();
    if (!r) return fail(fill_text(TEXT_EXPUNGE_FAILED, {r.error()}));
  } else {
    if (auto r = t->session.uid_move(set, t->folder); !r) return fail(fill_text(TEXT_TRASH_MOVE_FAILED, {r.error()}));
  }
  t->session.logout();
  return {};
}

}  // namespace brindlex
