#pragma once
// The asset tables and build-time configuration generated at build time (tools/embed_assets writes
// their definitions); the provider that reads them lives in the shell.
#include <span>
#include <string_view>

#include "shell/page/embedded_assets.h"

namespace brindlex {

const GeneratedAssets& generated_assets();

// Build-time configuration compiled in beside the assets (config/).
struct GeneratedConfig {
  std::span<const unsigned char> window_icon_rgba;  // 32 x 32, 8-bit RGBA
  std::span<const std::string_view> page_grants;
};
const GeneratedConfig& generated_config();

}  // namespace brindlex
