#pragma once
// The updater's page operations: "updater|check", "updater|download_and_install" (with
// "updater:progress" events). After an install the page restarts through "process|restart".
#include <string>

#include "shell/plugins/plugin.h"

namespace brindlex::shell {

inline constexpr const char* UPDATER_PROGRESS_EVENT = "updater:progress";

// Uses the context's updater settings and its package name and version.
Plugin updater_plugin();

}  // namespace brindlex::shell
