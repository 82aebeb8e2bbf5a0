#pragma once
// The SQLite message cache: a disposable copy of server data in the application data directory.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"
#include "model/result.h"

namespace brindlex {

inline constexpr const char* DATA_DIR_ERROR = "データディレクトリの取得に失敗しました: ";

// The database file in the application data directory (created when missing), given that directory
// as the application handle resolved it.
Result<std::filesystem::path> cache_db_path(const Result<std::filesystem::path>& app_data_dir);
Status cache_put_body(const std::filesystem::path& path, const std::string& account_id, const std::string& folder,
                      uint32_t uid, const MessageBody& body);
// The same with the body already written as its compact JSON text (get_message answers that text too).
Status cache_put_body_json(const std::filesystem::path& path, const std::string& account_id,
                           const std::string& folder, uint32_t uid, std::string_view body_json);
Status cache_replace_metas(const std::filesystem::path& path, const std::string& account_id,
                           const std::string& folder, const std::vector<MessageMeta>& metas);
std::optional<MessageBody> cache_get_body(const std::filesystem::path& path, const std::string& account_id,
                                          const std::string& folder, uint32_t uid);
// Highest uid first, possibly empty.
std::vector<MessageMeta> cache_get_metas(const std::filesystem::path& path, const std::string& account_id,
                                         const std::string& folder);

}  // namespace brindlex
