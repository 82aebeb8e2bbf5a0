#pragma once
// Where updates come from and how they are installed: part of the application configuration.
#include <string>
#include <vector>

namespace brindlex::shell {

struct UpdaterSettings {
  std::string endpoint;    // HTTPS address of the release manifest
  std::string public_key;  // base64 text of a minisign public-key file
  std::string windows_install_mode = "passive";
  // The privileged install step; the downloaded package's absolute path is appended.
  std::vector<std::string> installer;
  // The Debian package name an update must carry (the plugin fills in the program's own).
  std::string package_name;
};

}  // namespace brindlex::shell
