#pragma once
// The build-time application context: configuration, page grants, package information, the window
// icon and the asset provider. Built once, on the context thread, and handed whole to the shell.
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/embedded_assets.h"
#include "shell/updater.h"

namespace brindlex {

inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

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
  bool maximized = false;
  bool fullscreen = false;
  bool visible = true;
  bool focus = true;
  bool center = false;
  bool zoom_hotkeys = false;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::vector<std::string> bundle_icons;
  std::string dev_url;
  std::string frontend_dist;
  shell::UpdaterSettings updater;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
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

// Throws on a broken built-in constant; the context thread turns that into the fatal stop.
AppContext generated_context(EmbeddedAssets assets);
AppContext context_thread_body(EmbeddedAssets assets);

SemVer parse_semver(const std::string& text);  // throws std::invalid_argument

}  // namespace brindlex
