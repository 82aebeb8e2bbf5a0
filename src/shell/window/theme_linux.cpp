/*
 * Carries the desktop portal's colour scheme into GTK's dark preference, which current_theme()
 * reads back together with the theme's name. The first value comes as the reply to a call and
 * later ones as signals, and both end in apply_color_scheme(). Both arrive through the main loop,
 * so current_theme() may be asked before the portal has answered.
 */
#include "shell/window/theme.h"

#include <string_view>

#include <gtk/gtk.h>

#include "shell/window/session_bus.h"

namespace brindlex::shell {

namespace {

constexpr const char* PORTAL = "org.freedesktop.portal.Desktop";
constexpr const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr const char* SETTINGS = "org.freedesktop.portal.Settings";
constexpr const char* APPEARANCE = "org.freedesktop.appearance";

// color-scheme: 0 no preference, 1 prefer dark, 2 prefer light.
void apply_color_scheme(GVariant* value) {
  // The loop releases each layer it opens, so it needs a reference of its own beside the caller's.
  // A value wrapped twice, <<uint32 1>>, opens to uint32 1.
  g_variant_ref(value);
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    GtkSettings* settings = gtk_settings_get_default();
    // Both 0 and 2 clear the dark preference; a value of another type leaves it as it was.
    if (settings) g_object_set(settings, "gtk-application-prefer-dark-theme", g_variant_get_uint32(value) == 1, nullptr);
  }
  if (value) g_variant_unref(value);
}

void on_read(GObject* source, GAsyncResult* res, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
  if (!reply) return;  // no portal: the toolkit's own theme stands
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  apply_color_scheme(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void on_changed(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params, gpointer) {
  const char* ns = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  // The two strings point into params and are not freed; the value is a new reference and is.
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (std::string_view(ns) == APPEARANCE && std::string_view(key) == "color-scheme") apply_color_scheme(value);
  g_variant_unref(value);
}

}  // namespace

void follow_system_theme() {
  GDBusConnection* bus = session_bus();
  if (!bus) return;
  // Subscribed before the read, so a change made while the reply is pending is not missed.
  g_dbus_connection_signal_subscribe(bus, PORTAL, SETTINGS, "SettingChanged", PORTAL_PATH, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_changed, nullptr, nullptr);
  // The call does not start a portal that is not running, and gives up after 2000 ms; on_read()
  // then gets no reply.
  g_dbus_connection_call(bus, PORTAL, PORTAL_PATH, SETTINGS, "Read", g_variant_new("(ss)", APPEARANCE, "color-scheme"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_read, nullptr);
  g_object_unref(bus);  // the bus singleton stays alive for the subscription
}

const char* current_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return "light";
  gboolean prefer_dark = FALSE;
  char* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  const std::string_view n(name ? name : "");
  // A theme chosen by name counts too: "Adwaita-dark" is dark even with the preference off. The
  // name is freed only after this, as n points into it.
  const bool dark = prefer_dark || n.ends_with("-dark") || n.ends_with(":dark");
  g_free(name);
  return dark ? "dark" : "light";
}

}  // namespace brindlex::shell
