#pragma once
// The page-facing plugins registered by start-up.
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/plugin.h"

namespace brindlex::shell {

// Opens addresses within the opener's scope (http, https, mailto, tel) in the system's default handler.
Plugin opener_plugin();
// Exit and restart of the process.
Plugin process_plugin();

// The process's arguments as main received them: restart re-executes with them.
void set_launch_args(int argc, char** argv);
const std::vector<std::string>& launch_args();

// The program's file by its name, also after an update replaced it while it ran; what
// "process|restart" executes.
std::string relaunch_path();

// Whole-text match of a pattern where "*" stands for any text.
bool glob_match(std::string_view pattern, std::string_view text);
bool opener_allows(const std::vector<std::string>& scope, std::string_view url);

}  // namespace brindlex::shell
