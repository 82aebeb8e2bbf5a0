#pragma once
// The pure steps behind the IMAP operations of imap.h: turning LIST entries into folders and their
// order, building search texts, and turning FETCH items into list rows.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/response.h"
#include "model/records.h"

namespace brindlex {

// A name of exactly five bytes equal to INBOX without regard to ASCII case.
bool is_inbox_name(std::string_view name);
FolderInfo folder_info_from_list_entry(const imap::ListEntry& entry);
// INBOX first, then raw names byte by byte; a stable sort keeps equal names in server order.
bool folder_order(const FolderInfo& a, const FolderInfo& b);
std::vector<std::string> selectable_folder_names(const std::vector<imap::ListEntry>& entries);

std::optional<std::string> imap_since_date(std::string_view since);
// One search term: the key ("TEXT", "UNSEEN", "SINCE 5-Mar-2024") and its text, when it has one.
struct SearchTerm {
  std::string key;
  std::optional<std::string> text;
};
std::vector<SearchTerm> imap_search_terms(const SearchCriteria& criteria);
// The terms as one line of search text; "ALL" without terms.
std::string imap_search_text(const std::vector<SearchTerm>& terms);
std::string imap_search_query(const SearchCriteria& criteria);
// The search text as UID SEARCH sends it, in pieces of line text and literal data alternating (see
// ImapSession::uid_search). All-ASCII terms give the one piece imap_search_text. A term text holding
// a non-ASCII byte starts the text with "CHARSET UTF-8" and goes as a literal, "{n+}" when the server
// announced LITERAL+, else "{n}"; the other texts stay quoted.
std::vector<std::string> imap_search_pieces(const std::vector<SearchTerm>& terms, bool literal_plus);

std::optional<MessageMeta> imap_meta_from_fetch(const imap::FetchItem& item);
std::vector<MessageMeta> collect_message_metas(const std::vector<imap::FetchItem>& items);

}  // namespace brindlex
