#pragma once
// Known folders of the user. Linux: XDG folders (paths_linux.cpp).
#include <filesystem>

#include "model/result.h"

namespace brindlex {

inline constexpr const char* APP_IDENTIFIER = "com.brindlex.app";

// The per-user application data folder ($XDG_DATA_HOME/com.brindlex.app); not created here.
Result<std::filesystem::path> platform_app_data_dir();
// The user's Downloads folder (XDG download dir, else ~/Downloads); not created here.
Result<std::filesystem::path> platform_download_dir();
// Creates the folder, and any missing folder above it, with mode 0700 (the umask may take away
// more); an existing folder is left as it is. Errors are the system's descriptions.
Status platform_make_private_dir(const std::filesystem::path& dir);
// Whether the folder (made when missing) takes a write: a small file is written, synced to the disk and
// removed again. A full disk, a read-only one, or a file where the folder should be fails with the
// system's description.
Status platform_check_writable(const std::filesystem::path& dir);

}  // namespace brindlex
