#pragma once
// The page-facing plugins registered by start-up.
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace brindlex::shell {

// Opens addresses within the opener's scope (http, https, mailto, tel) in the system's default handler.
Plugin opener_plugin();
// Exit and restart of the process.
Plugin process_plugin();

// Whole-text match of a pattern where "*" stands for any text.
bool glob_match(std::string_view pattern, std::string_view text);
bool opener_allows(const std::vector<std::string>& scope, std::string_view url);

}  // namespace brindlex::shell
