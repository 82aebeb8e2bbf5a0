// The icon files: every icon the bundle names exists at its size, the page's icons are those its
// shell links, and the window's built-in icon is the same artwork as the bundle's 32x32 icon.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "app/context.h"

using namespace brindlex;

namespace {

const std::filesystem::path ROOT = BRINDLEX_SOURCE_DIR;

// A file that cannot be opened gives an empty string, not an exception; callers notice it through
// their size or content checks.
std::string read(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Most significant byte first: 00 00 01 00 is 256. The uint8_t casts keep a byte such as 0x89 from
// being sign-extended where char is signed. There is no bounds check, so at + 4 must not pass the
// end.
uint32_t be32(const std::string& s, std::size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint32_t(uint8_t(s[at + 3]));
}

// Width, height and whether it is 8-bit RGBA, from the PNG's header chunk.
struct PngInfo {
  uint32_t width = 0, height = 0;
  bool rgba8 = false;
  bool operator==(const PngInfo&) const = default;
};

PngInfo png_info(const std::string& bytes) {
  // 33 bytes are the 8-byte signature plus the whole IHDR chunk: length 4, type 4, data 13,
  // checksum 4. Anything else yields zeros, which match no expected size.
  if (bytes.size() < 33 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || bytes.compare(12, 4, "IHDR") != 0) return {};
  // Byte 24 is the bit depth and byte 25 the colour type, where 6 means RGB with alpha.
  return {be32(bytes, 16), be32(bytes, 20), bytes[24] == 8 && bytes[25] == 6};
}

}  // namespace

TEST(Icons, EveryBundleIconExistsAtItsSize) {
  const AppContext ctx = generated_context(EmbeddedAssets(generated_assets()));
  const std::map<std::string, uint32_t> png_sizes{
      {"icons/32x32.png", 32}, {"icons/128x128.png", 128}, {"icons/128x128@2x.png", 256}};
  ASSERT_EQ(ctx.config.bundle_icons.size(), 5u);
  for (const auto& name : ctx.config.bundle_icons) {
    const std::string bytes = read(ROOT / name);
    ASSERT_FALSE(bytes.empty()) << name;
    if (auto it = png_sizes.find(name); it != png_sizes.end()) {
      EXPECT_EQ(png_info(bytes), (PngInfo{it->second, it->second, true})) << name;
    } else if (name.ends_with(".icns")) {
      EXPECT_EQ(bytes.substr(0, 4), "icns");
      // The icns header stores the length of the whole file, so a truncated file fails here.
      EXPECT_EQ(be32(bytes, 4), bytes.size());
      EXPECT_NE(bytes.find("ic07"), std::string::npos);  // 128 x 128
      EXPECT_NE(bytes.find("ic08"), std::string::npos);  // 256 x 256
    } else {
      // A bundle PNG without an entry in png_sizes also lands here and fails, so a new size must
      // be added to the map.
      ASSERT_TRUE(name.ends_with(".ico")) << name;
      // The explicit length is needed because the literal starts with a zero byte and would
      // otherwise be an empty string.
      EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\1\0", 4));
      EXPECT_GE(uint8_t(bytes[4]), 3);
    }
  }
}

TEST(Icons, ThePagesIconsHaveTheSizesItsShellNames) {
  const std::map<std::string, uint32_t> sizes{{"favicon-16x16.png", 16}, {"favicon-32x32.png", 32},
                                              {"apple-touch-icon.png", 180}, {"logo.png", 64}};
  for (const auto& [name, size] : sizes) {
    EXPECT_EQ(png_info(read(ROOT / "ui/public" / name)), (PngInfo{size, size, true})) << name;
  }
  const std::string ico = read(ROOT / "ui/public/favicon.ico");
  // A 6-byte header and three 16-byte directory entries, 54 bytes; stopping here keeps the reads
  // below inside the file.
  ASSERT_GE(ico.size(), 6u + 3 * 16);
  EXPECT_EQ(uint8_t(ico[4]), 3);
  const int widths[] = {16, 32, 48};
  // Each directory entry starts with its width, so these are bytes 6, 22 and 38.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(uint8_t(ico[6 + 16 * i]), widths[i]);
}

TEST(Icons, TheWindowIconIsTheBundlesSmallIcon) {
  const AppContext ctx = generated_context(EmbeddedAssets(generated_assets()));
  GError* err = nullptr;
  GdkPixbuf* png = gdk_pixbuf_new_from_file((ROOT / "icons/32x32.png").c_str(), &err);
  ASSERT_TRUE(png) << (err ? err->message : "");
  ASSERT_EQ(gdk_pixbuf_get_width(png), 32);
  // The comparison below counts on four bytes per pixel.
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(png));
  const guchar* px = gdk_pixbuf_get_pixels(png);
  const int stride = gdk_pixbuf_get_rowstride(png);
  int differing = 0;
  for (int y = 0; y < 32; ++y) {
    // Pixbuf rows start a stride apart and may be padded, while the window icon's rows are packed
    // at 32 * 4 = 128 bytes. Differences are counted so that a mismatch gives one failure, not
    // thousands.
    for (int x = 0; x < 32 * 4; ++x) differing += px[y * stride + x] != ctx.default_window_icon.rgba[y * 128 + x];
  }
  EXPECT_EQ(differing, 0);
  // Light blue behind a white envelope: the centre is white, a point inside the edge is blue.
  const auto at = [&](int x, int y) { return ctx.default_window_icon.rgba.subspan((y * 32 + x) * 4, 4); };
  EXPECT_GT(at(15, 12)[0], 240);
  // Red below blue also catches swapped red and blue channels, which the white centre could not
  // show.
  EXPECT_LT(at(4, 20)[0], at(4, 20)[2]);
  g_object_unref(png);
}
