#pragma once
// The native dialogs the page may open: a message, choosing files to open, choosing where to save.
// None runs a nested loop: the page keeps running while a dialog is open.
#include <string>

#include "shell/plugins/plugin.h"

typedef struct _WebKitWebView WebKitWebView;

namespace brindlex::shell {

// "message" {message, title?, kind? "info"|"warning"|"error"} -> true once closed with OK
// "open"    {multiple?, directory?, title?, defaultPath?, filters? [{name, extensions}]}
//           -> null when cancelled, a path, or (multiple) a list of paths
// "save"    {title?, defaultPath?, filters?} -> null when cancelled, or the chosen path
Plugin dialog_plugin();

// The web view's confirm and prompt as dialogs of the program: titled `title`, modal to `window`,
// the page's question, and buttons in the page's language. The page's answers stay those of the
// browser: confirm true or false, prompt the typed text or null.
void own_script_dialogs(GtkWindow* window, WebKitWebView* view, std::string title);

// The language the page shows (its <html lang>), as the page additions report it.
void set_page_language(GtkWindow* window, std::string language);
std::string page_language(GtkWindow* window);

}  // namespace brindlex::shell
