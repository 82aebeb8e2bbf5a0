/*
 * Checks that platform_check_writable really tries a write: it creates missing folders, leaves no
 * file behind and passes on the system's reason when it fails. Ordinary cases use a temporary
 * folder. A full or read-only disk is set up in a child process with its own mounts, which reports
 * back through its exit code.
 */
#include "platform/paths.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace brindlex {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char made[] = "/tmp/bx-writable-XXXXXX";
    // An empty path marks a failed creation. A constructor cannot use ASSERT, so each test checks
    // for it.
    path = mkdtemp(made) ? made : "";
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

bool is_empty_dir(const fs::path& dir) { return fs::is_directory(dir) && fs::is_empty(dir); }

TEST(CheckWritable, AFolderThatTakesTheWriteIsLeftAsItWas) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  // Two levels are missing, so the check has to create parents as well.
  const fs::path missing = tmp.path / "made" / "com.brindlex.app";
  EXPECT_TRUE(platform_check_writable(missing));
  EXPECT_TRUE(is_empty_dir(missing)) << "the folder is made and the check's file removed";
  EXPECT_TRUE(platform_check_writable(missing));
  EXPECT_TRUE(is_empty_dir(missing));
}

TEST(CheckWritable, AFileWhereTheFolderShouldBeFails) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  std::ofstream(tmp.path / "com.brindlex.app") << "not a folder";
  // Covers a file in the folder's own place and a file in the place of its parent.
  for (const fs::path& dir : {tmp.path / "com.brindlex.app", tmp.path / "com.brindlex.app" / "below"}) {
    auto r = platform_check_writable(dir);
    ASSERT_FALSE(r) << dir;
    EXPECT_FALSE(r.error().empty());
  }
  // A file system that takes no new files at all.
  auto proc = platform_check_writable("/proc");
  ASSERT_FALSE(proc);
}

// A full and a read-only file system, each a small tmpfs mounted in a mount namespace of a child's own
// (needs root; CI runs as root). Codes: 0 all held, 77 no namespace here.
int in_mount_namespace(const fs::path& dir, const std::function<int()>& check) {
  pid_t child = fork();
  if (child == 0) {
    // Mounts are made private first. Otherwise the tmpfs could spread from the child's namespace
    // to the rest of the system.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0)
      _exit(77);
    // _exit skips the parent's exit handlers and buffered output, which the forked child has
    // copied.
    _exit(check());
  }
  int status = 0;
  waitpid(child, &status, 0);
  // 99 stands for a child ended by a signal, apart from the codes the checks return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

TEST(CheckWritable, AFullOrReadOnlyDiskFailsWithTheSystemsReason) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  int full = in_mount_namespace(tmp.path, [&] {
    if (!platform_check_writable(tmp.path)) return 1;
    {
      std::ofstream fill(tmp.path / "filler", std::ios::binary);
      std::string block(4096, 'f');
      // Flushing after each block makes the full disk show here. With 64k of space, it ends after
      // at most 16 blocks of 4096 bytes.
      while (fill.write(block.data(), static_cast<std::streamsize>(block.size())) && fill.flush()) {
      }
    }
    auto r = platform_check_writable(tmp.path);
    if (r || r.error() != std::strerror(ENOSPC)) return 2;
    fs::remove(tmp.path / "filler");
    return platform_check_writable(tmp.path) ? 0 : 3;  // freed again: it takes the write
  });
  if (full == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(full, 0);
  int read_only = in_mount_namespace(tmp.path, [&] {
    // The first child's tmpfs went away with its namespace, so this one is new and empty and is
    // only switched to read-only.
    if (mount(nullptr, tmp.path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) return 77;
    auto r = platform_check_writable(tmp.path);
    return !r && r.error() == std::strerror(EROFS) ? 0 : 4;
  });
  EXPECT_EQ(read_only, 0);
}

}  // namespace
}  // namespace brindlex
