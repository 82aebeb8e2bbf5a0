#pragma once
// The IMAP operations. Each is synchronous, runs on the blocking pool and owns its connection from
// connect (which resolves credentials first) to logout.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/records.h"
#include "model/result.h"

namespace brindlex {

Status imap_test_connection(const AccountConfig& account);

Result<std::vector<FolderInfo>> imap_list_folders(const AccountConfig& account);
Result<std::vector<UnreadCount>> imap_unread_counts(const AccountConfig& account);
Status imap_create_folder(const AccountConfig& account, const std::string& name);
Status imap_rename_folder(const AccountConfig& account, const std::string& from, const std::string& to);
Status imap_delete_folder(const AccountConfig& account, const std::string& name);

Status imap_set_seen(const AccountConfig& account, const std::string& folder, uint32_t uid, bool seen);
Status imap_set_flagged(const AccountConfig& account, const std::string& folder, uint32_t uid, bool flagged);
Status imap_move_message(const AccountConfig& account, const std::string& folder, uint32_t uid,
                         const std::string& target);

// Newest first (descending uid).
Result<std::vector<MessageMeta>> imap_list_messages(const AccountConfig& account, const std::string& folder,
                                                    uint32_t limit);
Result<std::vector<MessageMeta>> imap_search(const AccountConfig& account, const std::string& folder,
                                             const std::string& query, uint32_t limit);
Result<std::vector<MessageMeta>> imap_advanced_search(const AccountConfig& account, const std::string& folder,
                                                      const SearchCriteria& criteria, uint32_t limit);

// Whole-message fetches (mark the message read on the server).
Result<MessageBody> imap_get_message(const AccountConfig& account, const std::string& folder, uint32_t uid);
// The MessageBody of imap_get_message as get_message answers it (message_body_to_json_bytes); the text
// of a big HTML body is made on a second thread while the fields before it are written.
Result<std::string> imap_get_message_json(const AccountConfig& account, const std::string& folder, uint32_t uid);
Result<std::string> imap_fetch_raw(const AccountConfig& account, const std::string& folder, uint32_t uid);
// (file name, decoded bytes)
Result<std::pair<std::string, std::string>> imap_fetch_attachment(const AccountConfig& account,
                                                                  const std::string& folder, uint32_t uid,
                                                                  std::size_t index);

Status imap_report_spam(const AccountConfig& account, const std::string& folder, uint32_t uid);
Status imap_archive_message(const AccountConfig& account, const std::string& folder, uint32_t uid);
Status imap_move_to_trash(const AccountConfig& account, const std::string& folder, uint32_t uid);

Status imap_save_draft(const AccountConfig& account, const DraftInput& draft);

}  // namespace brindlex
