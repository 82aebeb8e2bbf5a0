/*
 * Builds the application context from compile-time constants and the generated build
 * configuration. The version text is used twice, as plain text in the config and parsed into
 * numbers for the package info. A malformed version or development URL throws
 * std::invalid_argument, so the caller never receives a half-filled context.
 */
#include "app/context.h"

#include <charconv>
#include <stdexcept>

#include "platform/paths.h"
#include "shell/updater/updater.h"

namespace brindlex {

namespace {
constexpr const char* PRODUCT_NAME = "Brindlex";
constexpr const char* VERSION = BRINDLEX_VERSION;  // project(VERSION) in CMakeLists.txt
constexpr const char* DEV_URL = "http://localhost:1420/";
}  // namespace

// Takes exactly three dot-separated decimal numbers: "1.4.2" gives 1, 4 and 2, while "1.4",
// "1.4.2-rc1", a sign, a space or a number too big for unsigned throws.
SemVer parse_semver(const std::string& text) {
  SemVer v;
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) throw std::invalid_argument("bad version " + text);
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') throw std::invalid_argument("bad version " + text);
      ++p;
    }
  }
  if (p != end) throw std::invalid_argument("bad version " + text);
  return v;
}

AppContext generated_context(EmbeddedAssets assets) {
  AppContext ctx;
  ctx.config.product_name = PRODUCT_NAME;
  ctx.config.version = VERSION;
  ctx.config.identifier = APP_IDENTIFIER;

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Brindlex";
  main.width = 1200;
  main.height = 800;
  main.min_width = 940;
  main.min_height = 600;
  main.decorations = false;
  ctx.config.windows.push_back(main);

  ctx.config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                             "icons/icon.ico"};
  // Text shorter than seven characters also fails here, since substr just returns what there is.
  if (std::string_view(DEV_URL).substr(0, 7) != "http://") throw std::invalid_argument("bad development URL");
  ctx.config.dev_url = DEV_URL;
#ifdef BRINDLEX_DEV_SERVER
  // The URL above is filled in either way; only this flag depends on the build.
  ctx.config.use_dev_server = true;
#endif
  ctx.config.updater = shell::configured_updater_settings();

  ctx.package_info = PackageInfo{parse_semver(VERSION), "brindlex"};

  const GeneratedConfig& generated = generated_config();
  ctx.page_grants.assign(generated.page_grants.begin(), generated.page_grants.end());
  ctx.opener_url_scope = {"mailto:*", "tel:*", "http://*", "https://*"};

  ctx.assets = std::make_unique<EmbeddedAssets>(std::move(assets));
  // The size must match the generated pixels: 32 x 32 at 4 bytes each is 4096 bytes.
  ctx.default_window_icon = WindowIcon{32, 32, generated.window_icon_rgba};
  return ctx;
}

AppContext context_thread_body(EmbeddedAssets assets) { return generated_context(std::move(assets)); }

}  // namespace brindlex
