#pragma once
// The close-request hook: while the page holds it, a close of window "main" (its own title bar or the
// window manager) is not carried out; the page gets "window:close-requested" and closes the window
// itself once its waiting work is done.
#include "shell/plugins/plugin.h"

namespace brindlex::shell {

// Operation "hold" with `hold` (bool).
Plugin close_request_plugin();

}  // namespace brindlex::shell
