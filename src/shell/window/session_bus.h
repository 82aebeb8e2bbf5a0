#pragma once
// The user's D-Bus session bus, when one is known. GLib would otherwise start a bus of its own
// (X11 autolaunch), which costs a process for nothing when the desktop has none.
#include <gio/gio.h>

namespace brindlex::shell {

// A new reference to the session bus, or nullptr when there is none.
GDBusConnection* session_bus();

}  // namespace brindlex::shell
