#pragma once
// The window's theme follows the system's light or dark setting.

namespace brindlex::shell {

// Reads the desktop's colour-scheme preference (asynchronously) and keeps the toolkit's and the web
// view's dark preference in step with it, also when it changes while the program runs.
void follow_system_theme();

// "dark" or "light": what the window shows now.
const char* current_theme();

}  // namespace brindlex::shell
