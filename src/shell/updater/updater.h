#pragma once
// The updater: a release manifest fetched over HTTPS, a semantic version compare against the running
// version, the package downloaded with progress reports, its minisign signature checked against the
// configured key, and the signed Debian package handed to a privileged installer step.
// Nothing here touches GTK; the plugin in updater_plugin.cpp exposes it to the page.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "shell/shell_context.h"

namespace brindlex::shell {

// The settings the program was built with (CMake cache options).
UpdaterSettings configured_updater_settings();

struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
};
// "1.2.3", "v1.2.3", "1.2.3-rc.1+build.5".
std::optional<Version> try_parse_version(std::string_view text);
// Semantic-version precedence: <0, 0, >0.
int compare_versions(const Version& a, const Version& b);

struct UpdateOffer {
  std::string version;
  std::string url;
  std::string signature;  // minisign signature file text
  std::string notes;
  std::string pub_date;
};

// The manifest: a JSON object with "version", "url" and "signature" texts ("notes", "pub_date" optional).
Result<UpdateOffer> parse_manifest(std::string_view body);

// Fetches the manifest; none when the offered version is not newer than `current`.
Result<std::optional<UpdateOffer>> check_for_update(const UpdaterSettings& settings, const Version& current);

struct MinisignKey {
  std::array<unsigned char, 8> id{};
  std::array<unsigned char, 32> key{};
};
// Accepts the base64 text of a public-key file, or the key line itself.
Result<MinisignKey> parse_minisign_key(std::string_view setting);
// Checks a signature file (the pure "Ed" form or the prehashed "ED" form) over the file's bytes,
// and its trusted comment.
Status verify_minisign(const MinisignKey& key, std::string_view signature_file, const std::filesystem::path& file);

struct DownloadReports {
  std::function<void(std::optional<uint64_t> total)> started;  // total: the announced length, when not 0
  std::function<void(std::size_t chunk)> chunk;
  std::function<void()> finished;
};

// Downloads, verifies and installs; nothing is installed unless every check passed.
Status download_and_install(const UpdaterSettings& settings, const Version& current, const UpdateOffer& offer,
                            const DownloadReports& reports);

}  // namespace brindlex::shell
