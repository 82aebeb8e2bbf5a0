/*
 * Connects to the session bus only if an address is set or the runtime folder holds a "bus" entry;
 * a failed connection also gives nullptr.
 */
#include "shell/window/session_bus.h"

#include <filesystem>

namespace brindlex::shell {

GDBusConnection* session_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) {
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::path(g_get_user_runtime_dir()) / "bus", ec)) return nullptr;
  }
  return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

}  // namespace brindlex::shell
