/*
 * Turns the path of a page's request into one embedded asset with its content type. serve_asset
 * normalises the path, using percent_decode for the escapes, then asks the assets for one
 * candidate name after another and types the first hit with content_type_for. Nothing is kept
 * between calls.
 */
#include "shell/assets/asset_scheme.h"

#include <array>
#include <utility>

namespace brindlex::shell {

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// A "%" not followed by two hex digits stays as written.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%2F" becomes 2 * 16 + 15 = 47, a "/". The bound keeps both digits inside the text, so a
    // "%4" at the end is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder, so "/v1.2/readme" has no extension. The match
  // is case-sensitive: ".PNG" gets the octet stream.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const auto ext = path.substr(dot);
    for (const auto& [e, type] : types) {
      if (e == ext) return std::string(type);
    }
  }
  return "application/octet-stream";
}

Result<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path) {
  std::string_view trimmed = request_path;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  const auto first = path.find_first_not_of('/');
  path.erase(0, first == std::string::npos ? path.size() : first);
  if (path.empty()) path = "index.html";

  // "/docs/" tries "/docs", "/docs.html", "/docs/index.html" and "/index.html". The last one
  // answers unknown paths, so the failure below is reached only when "/index.html" is not there
  // either.
  for (const std::string& candidate :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if (auto bytes = assets.lookup(candidate)) {
      // The type follows the candidate, not the request: "/docs" answered by "/docs.html" is
      // text/html.
      return ServedAsset{candidate, std::move(*bytes), content_type_for(candidate)};
    }
  }
  return fail("asset not found: " + path);
}

}  // namespace brindlex::shell
