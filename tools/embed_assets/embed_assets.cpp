// Build-time tool: compresses the page's build output with Brotli and writes the C++ source of the
// asset table, its perfect-hash lookup, the global script hash and the build-time configuration.
//   embed_assets --dist DIR --icon RGBA_FILE --grants TEXT_FILE --out FILE.cpp
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "shell/page/asset_hash.h"

namespace fs = std::filesystem;
namespace ah = brindlex::asset_hash;

namespace {

struct File {
  std::string path;  // "/assets/index-abc.js"
  std::string plain;
  std::string stored;
};

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string compress(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 64, '\0');
  std::size_t size = out.size();
  // Window 2^22 bytes, as the asset provider's streams declare.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(size);
  return out;
}

std::string sha256_base64(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char b64[64];
  const int len = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(len));
}

void write_bytes(std::ostream& o, const std::string& name, const std::string& bytes) {
  o << "alignas(16) const unsigned char " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i % 24 == 0) o << "\n";
    o << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
  }
  if (bytes.empty()) o << "0";
  o << "\n};\n";
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

int fail(const std::string& text) {
  std::cerr << "embed_assets: " << text << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> opts;
  for (int i = 1; i + 1 < argc; i += 2) opts[argv[i]] = argv[i + 1];
  for (const char* k : {"--dist", "--icon", "--grants", "--out"}) {
    if (!opts.count(k)) return fail(std::string("missing ") + k);
  }
  const fs::path dist = opts["--dist"];

  std::vector<File> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dist, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto plain = read_file(it->path());
    if (!plain) return fail("cannot read " + it->path().string());
    files.push_back({"/" + fs::relative(it->path(), dist).generic_string(), std::move(*plain), {}});
  }
  if (ec) return fail("cannot list " + dist.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.path < b.path; });
  const auto index = std::find_if(files.begin(), files.end(), [](const File& f) { return f.path == "/index.html"; });
  if (index == files.end()) return fail("no index.html in " + dist.string());

  // The one global hash is that of the script module that index.html loads.
  std::smatch m;
  static const std::regex module_script(R"re(<script[^>]*type="module"[^>]*src="([^"]+)")re");
  if (!std::regex_search(index->plain, m, module_script)) return fail("index.html loads no module script");
  const std::string script_path = m[1].str();
  const auto script = std::find_if(files.begin(), files.end(), [&](const File& f) { return f.path == script_path; });
  if (script == files.end()) return fail("module script " + script_path + " is not in " + dist.string());
  const std::string global_hash = "'sha256-" + sha256_base64(script->plain) + "'";

  for (auto& f : files) f.stored = compress(f.plain);
  std::vector<std::string_view> paths;
  for (const auto& f : files) paths.push_back(f.path);
  const auto table = ah::build_table(paths);
  if (!table) return fail("no perfect hash found");

  auto icon = read_file(opts["--icon"]);
  if (!icon || icon->size() != 32 * 32 * 4) return fail("window icon must be 4096 bytes of 32x32 RGBA");
  auto grants_text = read_file(opts["--grants"]);
  if (!grants_text) return fail("cannot read grants");
  std::vector<std::string> grants;
  std::istringstream gl(*grants_text);
  for (std::string line; std::getline(gl, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line[0] != '#') grants.push_back(line);
  }

  std::ostringstream o;
  o << "// Generated by tools/embed_assets from the page's build output. Do not edit.\n"
    << "#include \"app/generated_assets.h\"\n\nnamespace brindlex {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) write_bytes(o, "asset_" + std::to_string(i), files[i].stored);
  write_bytes(o, "window_icon", *icon);
  o << "\nconst std::array<uint32_t, 2> displacements[] = {";
  for (const auto& d : table->displacements) o << "{" << d[0] << "u, " << d[1] << "u}, ";
  o << "};\n\nconst AssetEntry entries[] = {\n";
  for (std::size_t s = 0; s < files.size(); ++s) {
    const std::size_t i = table->slot_to_index[s];
    o << "  {" << cpp_string(files[i].path) << ", asset_" << i << ", " << files[i].stored.size() << "u},  // "
      << files[i].plain.size() << " plain bytes\n";
  }
  o << "};\n\nconst std::string_view global_hashes[] = {" << cpp_string(global_hash) << "};\n\n"
    << "const std::string_view page_grants[] = {\n";
  for (const auto& g : grants) o << "  " << cpp_string(g) << ",\n";
  if (grants.empty()) o << "  \"\",\n";
  o << "};\n\n}  // namespace\n\n"
    << "const GeneratedAssets& generated_assets() {\n"
    << "  static const GeneratedAssets tables{" << table->key << "ull, displacements, entries, global_hashes};\n"
    << "  return tables;\n}\n\n"
    << "const GeneratedConfig& generated_config() {\n"
    << "  static const GeneratedConfig config{window_icon, std::span<const std::string_view>(page_grants, "
    << grants.size() << ")};\n  return config;\n}\n\n}  // namespace brindlex\n";

  const fs::path out = opts["--out"];
  const fs::path tmp = out.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary);
    f << o.str();
    if (!f) return fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, out, ec);
  if (ec) return fail("cannot write " + out.string() + ": " + ec.message());
  return 0;
}
