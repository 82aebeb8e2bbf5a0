#pragma once
// The build-time application context (the records are in shell/shell_context.h). Built once, on the
// context thread, and handed whole to the shell.
#include <cstddef>
#include <string>

#include "app/generated_assets.h"
#include "shell/shell_context.h"

namespace brindlex {

inline constexpr std::size_t CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// Throws on a broken built-in constant; the context thread turns that into the fatal stop.
AppContext generated_context(EmbeddedAssets assets);
AppContext context_thread_body(EmbeddedAssets assets);

SemVer parse_semver(const std::string& text);  // throws std::invalid_argument

}  // namespace brindlex
