#pragma once
// Saving fetched bytes into the user's Downloads folder under a safe, free file name.
#include <string>
#include <string_view>

#include "commands/command.h"
#include "model/result.h"

namespace brindlex {

inline constexpr const char* FORBIDDEN_FILE_NAME_CHARS = "/\\:*?\"<>|";
inline constexpr int DOWNLOAD_SUFFIX_LIMIT = 999;
inline constexpr const char* DOWNLOAD_DIR_ERROR = "ダウンロードフォルダの取得に失敗しました: ";
inline constexpr const char* FILE_SAVE_ERROR = "ファイルの保存に失敗しました: ";

// Empty or only Unicode White_Space (GLib's set plus U+000B and U+0085); bytes that are not UTF-8 count
// only their ASCII blanks.
bool is_blank(std::string_view s);

// Every forbidden character, every control character (U+0000-U+001F, U+007F-U+009F) and every
// bidirectional control or mark (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) becomes "_".
std::string sanitize_file_name(std::string_view name);

// The chosen full path. A missing Downloads folder is created first (mode 0700). The file is created exclusively (never through a link, never over a file that
// appeared meanwhile: the next number is taken); a name longer than the file system allows is
// shortened at a character boundary, keeping its extension.
Result<std::string> save_to_downloads(AppHandle& app, std::string_view file_name, std::string_view bytes,
                                      std::string_view fallback_word);

}  // namespace brindlex
