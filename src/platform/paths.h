#pragma once
// Known folders of the user. Linux: XDG folders (paths_linux.cpp).
#include <filesystem>

#include "model/result.h"

namespace brindlex {

inline constexpr const char* APP_IDENTIFIER = "com.brindlex.app";

// The per-user application data folder ($XDG_DATA_HOME/com.brindlex.app); not created here.
Result<std::filesystem::path> platform_app_data_dir();
// The user's Downloads folder (XDG download dir, else ~/Downloads).
Result<std::filesystem::path> platform_download_dir();

}  // namespace brindlex
