/*
 * Finds the user's data and download folders, and makes or tests a folder. The two lookups only
 * work out a path, with the home folder as their fallback; creating and probing are left to the
 * functions that return a Status.
 */
#include "platform/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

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

// Works from the top down by recursion: for /a/b/c where only /a exists, the call for /a returns
// at once, then /a/b and /a/b/c are made in that order.
Status platform_make_private_dir(const std::filesystem::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) return {};
  if (errno != ENOENT) return fail(std::string(std::strerror(errno)));
  if (dir.has_parent_path() && dir.parent_path() != dir)
    if (auto up = platform_make_private_dir(dir.parent_path()); !up) return up;
  // EEXIST counts as success, since another process may have made the folder after the stat above.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(std::string(std::strerror(errno)));
  return {};
}

Status platform_check_writable(const std::filesystem::path& dir) {
  std::error_code made;
  std::filesystem::create_directories(dir, made);
  if (made) return fail(made.message());
  std::string name = (dir / ".write-check-XXXXXX").string();
  // mkstemp fills in the X's in place, so name becomes the real file that is unlinked below.
  int fd = ::mkstemp(name.data());
  if (fd < 0) return fail(std::string(std::strerror(errno)));
  // A page's worth: a full disk may still take a few bytes into a block already in use.
  const std::string block(4096, '\n');
  // Keeps the first failure, so the close and unlink that still follow can't replace its errno. A
  // short or interrupted write just goes round the loop again.
  int err = 0;
  std::size_t put = 0;
  while (err == 0 && put < block.size()) {
    ssize_t n = ::write(fd, block.data() + put, block.size() - put);
    if (n < 0 && errno != EINTR) err = errno;
    if (n > 0) put += static_cast<std::size_t>(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  ::unlink(name.c_str());
  if (err != 0) return fail(std::string(std::strerror(err)));
  return {};
}

}  // namespace brindlex
