#include "commands/downloads.h"

#include <glib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(SanitizeFileName, ReplacesForbiddenAndControlCharacters) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Re: a/b", "Re_ a_b"},
      {"a\\b*c?d\"e<f>g|h", "a_b_c_d_e_f_g_h"},
      {"\t", "_"},
      {"line\r\nbreak", "line__break"},
      {std::string("nul\0x", 5), "nul_x"},
      {"del\x7f", "del_"},
      {"c1\xc2\x85" "end", "c1_end"},
      {"  spaced  ", "  spaced  "},
      {"日本語の名前.pdf", "日本語の名前.pdf"},
      {"..", ".."},
      // bidirectional controls: "\u202Etxt.exe" must not pose as "exe.txt"
      {"\u202Etxt.exe", "_txt.exe"},
      {"a\u202Ab\u202Bc\u202Cd\u202De", "a_b_c_d_e"},
      {"\u2066x\u2067y\u2068z\u2069", "_x_y_z_"},
      // marks: right-to-left, left-to-right, Arabic letter mark
      {"report\u200Ffdp.exe", "report_fdp.exe"},
      {"\u200Ea\u061Cb", "_a_b"},
      {"\u2029\u2065\u206A\u200D\u2010\u061B\u061D.txt", "\u2029\u2065\u206A\u200D\u2010\u061B\u061D.txt"},  // neighbours stay
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

class SaveToDownloads : public ::testing::Test {
 protected:
  testing::TestApp app;
  fs::path dir() { return app.downloads_path(); }
  std::string save(std::string_view name, std::string_view bytes = "data", std::string_view fallback = "attachment") {
    auto r = save_to_downloads(app, name, bytes, fallback);
    EXPECT_TRUE(r) << name << ": " << r.error();
    if (!r) return "";
    EXPECT_TRUE(r->starts_with(dir().string())) << *r;
    EXPECT_EQ(read_file(*r), bytes);
    return fs::path(*r).filename().string();
  }
};

TEST_F(SaveToDownloads, TakenNamesGetTheNextNumber) {
  struct Case {
    const char* name;
    std::vector<std::string> saved_as;
  } cases[] = {
      {"Invoice.eml", {"Invoice.eml", "Invoice (1).eml", "Invoice (2).eml"}},
      {"archive.tar.gz", {"archive.tar.gz", "archive.tar (1).gz"}},
      {".profile", {".profile", ".profile (1)"}},
      {"README", {"README", "README (1)"}},
      {"", {"attachment", "attachment (1)"}},
      {" \u3000 ", {"attachment (2)"}},  // blank names share the fallback word
      {"\t", {"_", "_ (1)"}},
      {"..", {"attachment (3)"}},  // names the parent folder: taken
      {".", {"attachment (4)"}},
  };
  for (const auto& c : cases)
    for (const auto& expected : c.saved_as) EXPECT_EQ(save(c.name), expected) << c.name;
  EXPECT_FALSE(fs::exists(dir().parent_path() / "attachment"));
}

TEST_F(SaveToDownloads, NeverWritesThroughLinksOrOverExistingEntries) {
  fs::create_directory(dir() / "report.pdf");
  EXPECT_EQ(save("report.pdf"), "report (1).pdf");

  // a dangling link: the file system reports nothing there, yet the write must not follow it
  fs::path outside = app.root() / "outside-target";
  fs::create_symlink(outside, dir() / "link.txt");
  EXPECT_EQ(save("link.txt", "secret bytes"), "link (1).txt");
  EXPECT_FALSE(fs::exists(outside));

  // a link to an existing file counts as taken; the file it points to stays as it was
  fs::path victim = app.root() / "victim";
  std::ofstream(victim) << "original";
  fs::create_symlink(victim, dir() / "notes.txt");
  EXPECT_EQ(save("notes.txt", "new"), "notes (1).txt");
  EXPECT_EQ(read_file(victim), "original");
}

TEST_F(SaveToDownloads, LongNamesAreShortenedKeepingTheExtension) {
  std::string stem;
  for (int i = 0; i < 120; ++i) stem += "長";  // 360 bytes
  for (const char* ext : {".pdf", ""}) {
    std::string first = save(stem + ext);
    std::string second = save(stem + ext);
    for (const auto& n : {first, second}) {
      EXPECT_LE(n.size(), 255u) << n;
      EXPECT_TRUE(g_utf8_validate(n.data(), static_cast<gssize>(n.size()), nullptr)) << n;
      EXPECT_TRUE(n.starts_with("長長長")) << n;
      if (*ext) {
        EXPECT_TRUE(n.ends_with(ext)) << n;
      }
    }
    EXPECT_NE(first, second);
    if (*ext) {
      EXPECT_TRUE(second.ends_with(" (1).pdf")) << second;
    }
  }
}

TEST_F(SaveToDownloads, BytesAreWrittenUnchanged) {
  std::string bytes("\x00\x01\r\n\x82\xa0\xff", 7);
  EXPECT_EQ(save("bin.dat", bytes), "bin.dat");
}

TEST_F(SaveToDownloads, FolderErrors) {
  app.fail_download_dir("unknown path");
  auto r = save_to_downloads(app, "a.txt", "x", "attachment");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ダウンロードフォルダの取得に失敗しました: unknown path");

  // A Downloads folder that cannot be made (a file stands in its place).
  app.fail_download_dir(std::nullopt);
  fs::remove_all(dir());
  std::ofstream(dir()) << "a file";
  r = save_to_downloads(app, "a.txt", "x", "attachment");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ファイルの保存に失敗しました: Not a directory");
}

// A fresh account or a minimal install has no Downloads folder: the first save makes it, for the
// user alone, and saves into it.
TEST_F(SaveToDownloads, MissingFolderIsCreatedPrivate) {
  fs::remove_all(dir());
  EXPECT_EQ(save("a.txt", "first"), "a.txt");
  struct stat st {};
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(save("a.txt", "second"), "a (1).txt");
  // An existing folder keeps its mode.
  fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(save("b.txt"), "b.txt");
  ASSERT_EQ(::stat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

// Missing folders above it are made too.
TEST(PrivateDir, MakesEveryMissingFolder) {
  fs::path root = testing::make_temp_dir("bx-private-dir");
  fs::path deep = root / "home" / "user" / "ダウンロード";
  ASSERT_TRUE(platform_make_private_dir(deep));
  for (fs::path p = deep; p != root; p = p.parent_path()) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  EXPECT_TRUE(platform_make_private_dir(deep));  // already there
  fs::remove_all(root);
}

}  // namespace
}  // namespace brindlex
