// The embedded page: every file of the page's build is served back byte for byte through the
// perfect-hash table, and requests find their files by the serving rules.
#include "app/generated_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shell/page/asset_hash.h"
#include "shell/assets/asset_scheme.h"

namespace fs = std::filesystem;
using namespace brindlex;
using Files = std::vector<std::pair<std::string, std::string>>;

namespace {

// Binary mode keeps line endings and zero bytes as they are on disk, which the byte-for-byte
// comparison depends on. A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Keys take the form the table is asked with: relative to the build directory, a leading slash,
// and forward slashes on every platform through generic_string. A file at assets/app.js becomes
// "/assets/app.js".
std::map<std::string, std::string> dist_files() {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(BRINDLEX_UI_DIST)) {
    if (e.is_regular_file()) files["/" + fs::relative(e.path(), BRINDLEX_UI_DIST).generic_string()] = read_file(e.path());
  }
  return files;
}

std::string compress(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 64, '\0');
  // Goes in as the buffer's capacity and comes back as the length of the stream, to which the
  // resize then cuts the string.
  std::size_t size = out.size();
  BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(), reinterpret_cast<const uint8_t*>(plain.data()),
                        &size, reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A small provider built the way the embedder builds the real one.
struct FixtureAssets {
  // Owns the names and streams that the members below are built from. Each entry points into a
  // string of stored, so the fixture has to outlive what reads through those pointers.
  std::vector<std::string> paths;
  std::vector<std::string> stored;
  // In slot order, not in the order the files were given.
  std::vector<AssetEntry> entries;
  std::vector<std::array<uint32_t, 2>> displacements;
  GeneratedAssets tables{};

  explicit FixtureAssets(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [p, bytes] : files) {
      paths.push_back(p);
      stored.push_back(compress(bytes));
    }
    // Taken only once the loop is done: a push_back that grows paths moves its strings, and views
    // made earlier could dangle.
    std::vector<std::string_view> views(paths.begin(), paths.end());
    auto t = asset_hash::build_table(views);
    if (!t) throw std::runtime_error("no table");
    displacements = t->displacements;
    // The position is the slot and the value is the file's index in the input. With slot_to_index
    // {2, 0, 1}, entries[0] describes the third file given.
    for (std::size_t i : t->slot_to_index) {
      entries.push_back({paths[i], reinterpret_cast<const unsigned char*>(stored[i].data()), stored[i].size()});
    }
    tables = GeneratedAssets{t->key, displacements, entries, {}};
  }
  EmbeddedAssets provider() const { return EmbeddedAssets(tables); }
};

}  // namespace

TEST(EmbeddedPage, EveryBuiltFileIsServedBackExactly) {
  const auto files = dist_files();
  const EmbeddedAssets assets(generated_assets());
  // The loop below only proves that no built file is missing. Equal counts add that nothing is
  // embedded beyond the build.
  ASSERT_EQ(assets.size(), files.size());
  for (const auto& [path, bytes] : files) {
    SCOPED_TRACE(path);
    const AssetEntry* e = assets.find(path);
    ASSERT_NE(e, nullptr);
    // The stream header declares a window of 2^22 bytes (WBITS code 1 + 101, low bits first).
    ASSERT_GT(e->size, 0u);
    // Read as a number, the low four bits are a 1 followed by the three-bit value 5, so 5 * 2 + 1
    // = 11 = 0x0B, and the window is 17 + 5 = 22 bits. The mask drops the upper half of the byte,
    // which belongs to later fields.
    EXPECT_EQ(e->data[0] & 0x0F, 0x0B);
    // An empty optional equals no string, not even an empty one, so a failed lookup of an empty
    // file still shows.
    EXPECT_EQ(assets.lookup(path), bytes);
  }
}

TEST(EmbeddedPage, ShellCarriesTheScriptAndStyleItNames) {
  const EmbeddedAssets assets(generated_assets());
  const auto html = assets.lookup("/index.html");
  ASSERT_TRUE(html);
  for (const char* needle : {"<div id=\"root\"></div>", "<title>Brindlex</title>", "type=\"module\" crossorigin",
                             "rel=\"stylesheet\" crossorigin", "href=\"/favicon.ico\"", "href=\"/apple-touch-icon.png\""}) {
    EXPECT_NE(html->find(needle), std::string::npos) << needle;
  }
  // Left open so that a style tag with attributes matches too. The script needle below is closed
  // on purpose: it matches only a bare inline tag and passes over the module tag with its type and
  // src.
  EXPECT_EQ(html->find("<style"), std::string::npos);
  EXPECT_EQ(html->find("<script>"), std::string::npos);
}

// The engine keeps a script with any character beyond Latin-1 in two bytes per character.
TEST(EmbeddedPage, EveryScriptIsAscii) {
  for (const auto& [path, bytes] : dist_files()) {
    if (!path.ends_with(".js")) continue;
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
    // find nothing.
    const auto at = std::find_if(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    // The message quotes the text just before the offending byte. The min keeps the start inside
    // the file: at offset 12 it shows 12 bytes, at offset 500 it shows 40.
    EXPECT_EQ(at, bytes.end()) << path << " at byte " << (at - bytes.begin()) << ": "
                               << std::string(at - std::min<std::ptrdiff_t>(at - bytes.begin(), 40), at);
  }
}

TEST(EmbeddedPage, GlobalHashIsTheScriptModulesDigest) {
  const EmbeddedAssets assets(generated_assets());
  ASSERT_EQ(assets.global_hashes().size(), 1u);
  const std::string hash(assets.global_hashes()[0]);
  // An opening quote, the 7 characters of "sha256-", 44 of base64 for a 32-byte digest, and a
  // closing quote: 1 + 7 + 44 + 1 = 53.
  ASSERT_EQ(hash.size(), 53u);
  // The module that index.html loads, not one of the chunks it fetches later.
  const auto files = dist_files();
  const std::string& html = files.at("/index.html");
  const auto src = html.find("src=\"/assets/");
  ASSERT_NE(src, std::string::npos);
  // Skipping 5 characters passes over src=" and leaves the slash, so the result is already a key
  // of files. It ends before the next quote.
  const std::string script_path = html.substr(src + 5, html.find('"', src + 5) - (src + 5));
  ASSERT_TRUE(files.contains(script_path)) << script_path;
  const std::string& script = files.at(script_path);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest);
  // Base64 of 32 bytes takes 44 characters, and EVP_EncodeBlock adds a terminating zero that its
  // returned length leaves out.
  unsigned char b64[64];
  const int len = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  EXPECT_EQ(hash, "'sha256-" + std::string(reinterpret_cast<char*>(b64), len) + "'");
}

TEST(EmbeddedPage, UnknownPathsAreNotFound) {
  const EmbeddedAssets assets(generated_assets());
  // find takes exact keys only. Requests such as "" and "/" reach the index page through
  // serve_asset, which applies the serving rules before it answers.
  for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "/nope.js"}) {
    EXPECT_EQ(assets.find(path), nullptr) << path;
  }
}

TEST(PerfectHash, FindsEveryPathOfLargerTables) {
  for (std::size_t n : {1u, 2u, 10u, 11u, 64u, 300u}) {
    std::vector<std::pair<std::string, std::string>> files;
    // Each body is the file's own number, so a path that lands in another file's slot gives the
    // wrong bytes and fails.
    for (std::size_t i = 0; i < n; ++i) files.push_back({"/assets/chunk-" + std::to_string(i) + ".js", std::to_string(i)});
    const FixtureAssets fx(files);
    const auto assets = fx.provider();
    for (const auto& [path, bytes] : files) EXPECT_EQ(assets.lookup(path), bytes) << n << " " << path;
    // One past the last name: with 10 files the names end at chunk-9 and this asks for chunk-10. A
    // perfect hash gives a slot to unknown keys as well, so the stored path has to be compared.
    EXPECT_EQ(assets.find("/assets/chunk-" + std::to_string(n) + ".js"), nullptr);
  }
}

TEST(PerfectHash, DamagedStreamIsNoAnswer) {
  std::vector<std::pair<std::string, std::string>> files{{"/index.html", "<p>hello</p>"}};
  FixtureAssets fx(files);
  fx.stored[0].resize(fx.stored[0].size() / 2);
  // The entry carries its own length, so cutting the string alone would leave it claiming the full
  // stream. With a single file, entry 0 belongs to stream 0.
  fx.entries[0].size = fx.stored[0].size();
  EXPECT_EQ(fx.provider().lookup("/index.html"), std::nullopt);
}

TEST(AssetScheme, RequestsFindTheirFiles) {
  const FixtureAssets fx(Files{{"/index.html", "shell"},
                          {"/about.html", "about"},
                          {"/docs/index.html", "docs"},
                          {"/a b.txt", "spaced"},
                          {"/assets/app-1.js", "js"},
                          {"/assets/app-1.css", "css"},
                          {"/logo.png", "png"},
                          {"/favicon.ico", "ico"},
                          {"/x.svg", "svg"}});
  const auto assets = fx.provider();
  struct Case {
    const char* request;
    const char* path;
    const char* type;
  };
  // The last three requests match no file and get the shell page. The climbing paths, plain or
  // escaped, end there too, because files are found by table key.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs///", "/docs/index.html", "text/html"},
      {"/a%20b.txt", "/a b.txt", "text/plain"},
      {"//logo.png", "/logo.png", "image/png"},
      {"/%6Cogo.png", "/logo.png", "image/png"},
      {"/assets/app-1.js", "/assets/app-1.js", "text/javascript"},
      {"/assets/app-1.css", "/assets/app-1.css", "text/css"},
      {"/favicon.ico", "/favicon.ico", "image/vnd.microsoft.icon"},
      {"/x.svg", "/x.svg", "image/svg+xml"},
      {"/no/such/page", "/index.html", "text/html"},
      {"/../../etc/passwd", "/index.html", "text/html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto served = shell::serve_asset(assets, c.request);
    ASSERT_TRUE(served) << served.error();
    EXPECT_EQ(served->path, c.path);
    EXPECT_EQ(served->content_type, c.type);
    EXPECT_EQ(served->bytes, fx.provider().lookup(c.path));
  }
}

TEST(AssetScheme, WithoutAShellTheAnswerNamesThePath) {
  // Leaves out /index.html, so the fallback that answers unknown pages in the test above has
  // nothing to serve.
  const FixtureAssets fx(Files{{"/logo.png", "png"}});
  const auto served = shell::serve_asset(fx.provider(), "/missing/page/");
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error(), "asset not found: missing/page");
}

TEST(AssetScheme, PercentDecoding) {
  // A percent sign without two hex digits after it stays as written. In "%%41" the first one is
  // followed by "%4" and is kept, then "%41" becomes "A".
  const std::pair<const char*, const char*> cases[] = {
      {"%41", "A"},   {"a%2Fb", "a/b"}, {"%e3%81%82", "\xe3\x81\x82"}, {"%4", "%4"},
      {"%", "%"},     {"%zz", "%zz"},   {"100%", "100%"},              {"%%41", "%A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(shell::percent_decode(in), out) << in;
}
