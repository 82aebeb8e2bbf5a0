/*
 * Talks to the desktop's notification service over D-Bus without blocking the page. The permission
 * operations go through ask_service, which only checks whether the service's name has an owner;
 * notify sends the notification itself. Both pass a heap copy of their callback to GLib as user
 * data, and the completion handler takes it into a unique_ptr, so it is freed on success and
 * failure alike.
 */
#include "shell/plugins/notifications.h"

#include <memory>

#include "shell/page/grants.h"
#include "shell/plugins/plugin_args.h"
#include "shell/window/session_bus.h"

namespace brindlex::shell {

namespace {

constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* SERVICE_PATH = "/org/freedesktop/Notifications";


// Asks the bus whether the notification service has an owner; `then` gets the answer on the main thread.
void ask_service(std::function<void(bool)> then) {
  GDBusConnection* bus = session_bus();
  if (!bus) return then(false);
  auto* job = new std::function<void(bool)>(std::move(then));
  g_dbus_connection_call(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", SERVICE), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> job(static_cast<std::function<void(bool)>*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        // Stays FALSE if the call fails or takes longer than 5 seconds, so a bus that gives no
        // answer reads the same as a missing service.
        gboolean owned = FALSE;
        if (reply) {
          g_variant_get(reply, "(b)", &owned);
          g_variant_unref(reply);
        }
        (*job)(owned);
      },
      job);
  // session_bus hands out a reference that is given back here; the pending call keeps its own on
  // the connection.
  g_object_unref(bus);
}

void notify(PluginCall& call) {
  const std::string title = text_arg(call.args, "title");
  const std::string body = text_arg(call.args, "body");
  std::string icon = text_arg(call.args, "icon");
  // The package installs its icons under the application's identifier (hicolor/*/apps/com.brindlex.app.png).
  if (icon.empty()) icon = call.context.config.identifier;
  GDBusConnection* bus = session_bus();
  if (!bus) return call.respond(fail("desktop notifications are not available: no session bus"));
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The desktop entry of the same name lets the notification server group and label it.
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(call.context.config.identifier.c_str()));
  auto* respond = new Responder(call.respond);
  // The 0 replaces no earlier notification, and the -1 leaves the display time to the server.
  // g_variant_new consumes both builders, of which actions stays empty. Without auto-start, a
  // service that is not running gives an error instead of being launched.
  g_dbus_connection_call(
      bus, SERVICE, SERVICE_PATH, SERVICE, "Notify",
      g_variant_new("(susssasa{sv}i)", call.context.config.product_name.c_str(), 0u, icon.c_str(), title.c_str(),
                    body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
        if (!reply) {
          std::string text = std::string("the desktop notification could not be shown: ") + err->message;
          g_error_free(err);
          return (*respond)(fail(std::move(text)));
        }
        // The reply carries the notification's id, which is not passed on to the page.
        g_variant_unref(reply);
        (*respond)(std::string("null"));
      },
      respond);
  g_object_unref(bus);
}

}  // namespace

Plugin notification_plugin() {
  return Plugin{"notification", [](PluginCall& call) {
                  const std::string& op = call.op;
                  if (op == "notify" || op == "show") return notify(call);
                  // respond is captured by copy here and below, since the bus answers after this
                  // handler has returned.
                  if (op == "is_permission_granted") {
                    return ask_service([respond = call.respond](bool on) { respond(std::string(on ? "true" : "false")); });
                  }
                  // Asking for permission opens no prompt: a request gets the same answer as a
                  // query. The text carries its own quotes because the answer is JSON, where the
                  // operation above gives a bare true or false.
                  if (op == "request_permission" || op == "permission_state" || op == "check_permissions") {
                    return ask_service([respond = call.respond](bool on) {
                      respond(std::string(on ? "\"granted\"" : "\"denied\""));
                    });
                  }
                  call.respond(fail(not_available_text("notification|" + op)));
                }};
}

}  // namespace brindlex::shell
