#pragma once
// The native dialogs the page may open: a message, choosing files to open, choosing where to save.
// None runs a nested loop: the page keeps running while a dialog is open.
#include "shell/shell.h"

namespace brindlex::shell {

// "message" {message, title?, kind? "info"|"warning"|"error"} -> true once closed with OK
// "open"    {multiple?, directory?, title?, defaultPath?, filters? [{name, extensions}]}
//           -> null when cancelled, a path, or (multiple) a list of paths
// "save"    {title?, defaultPath?, filters?} -> null when cancelled, or the chosen path
Plugin dialog_plugin();

}  // namespace brindlex::shell
