#pragma once
// The updater's page operations: "updater|check", "updater|download_and_install" (with
// "updater:progress" events) and "updater|relaunch".
#include <string>

#include "shell/shell.h"

namespace brindlex::shell {

inline constexpr const char* UPDATER_PROGRESS_EVENT = "updater:progress";

// Uses the context's updater settings and its package name and version.
Plugin updater_plugin();

// The program's file by its name, also after an update replaced it while it ran.
std::string relaunch_path();

}  // namespace brindlex::shell
