#include "platform/paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <glib.h>

namespace brindlex {

namespace {

Result<std::filesystem::path> home_dir() {
  const char* home = g_get_home_dir();
  if (!home || !*home) return fail(std::string("home directory not found"));
  return std::filesystem::path(home);
}

}  // namespace

Result<std::filesystem::path> platform_app_data_dir() {
  // XDG_DATA_HOME must be absolute to count; otherwise the default applies.
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::filesystem::path(xdg) / APP_IDENTIFIER;
  auto home = home_dir();
  if (!home) return fail(home.error());
  return *home / ".local" / "share" / APP_IDENTIFIER;
}

Result<std::filesystem::path> platform_download_dir() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir && *dir) return std::filesystem::path(dir);
  auto home = home_dir();
  if (!home) return fail(home.error());
  return *home / "Downloads";
}

Status platform_make_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return {};
  if (errno != ENOENT) return fail(std::string(std::strerror(errno)));
  if (dir.has_parent_path() && dir.parent_path() != dir)
    if (auto up = platform_make_private_dir(dir.parent_path()); !up) return up;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::string(std::strerror(errno)));
  return {};
}

}  // namespace brindlex
