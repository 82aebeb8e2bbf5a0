#pragma once
// The application context the shell is built from: configuration, page grants, package information,
// the window icon and the asset provider. src/app fills it in at start-up.
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "shell/page/embedded_assets.h"

namespace brindlex {

namespace shell {

// Where updates come from and how they are installed.
struct UpdaterSettings {
  std::string endpoint;    // HTTPS address of the release manifest
  std::string public_key;  // base64 text of a minisign public-key file
  std::string windows_install_mode = "passive";
  // The privileged install step; the downloaded package's absolute path is appended.
  std::vector<std::string> installer;
  // The Debian package name an update must carry (the plugin fills in the program's own).
  std::string package_name;
};

}  // namespace shell

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
};

struct WindowConfig {
  std::string label;
  std::string url;  // a page of the embedded assets
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::vector<std::string> bundle_icons;
  std::string dev_url;
  // A development build: the window loads its page from dev_url instead of the embedded assets.
  bool use_dev_server = false;
  shell::UpdaterSettings updater;
};

struct PackageInfo {
  SemVer version;
  std::string package_name;
};

struct WindowIcon {
  int width = 0, height = 0;
  std::span<const unsigned char> rgba;
};

struct AppContext {
  AppConfig config;
  std::unique_ptr<EmbeddedAssets> assets;
  WindowIcon default_window_icon;
  PackageInfo package_info;
  // Shell operations ("window|minimize") that window "main" may call.
  std::vector<std::string> page_grants;
  // Whole-text patterns for the address opener; "*" stands for any text.
  std::vector<std::string> opener_url_scope;
};

}  // namespace brindlex
