/*
 * Creates the web view with its profile, context and content manager, and reports page changes to
 * the owner's hooks. The order in create() matters: the context and the content manager are
 * prepared first, each with its hook, because the view takes both at construction. The signal
 * handlers get the plain WebView pointer, so the object must live as long as they can run. Under
 * automation, a started session is named after the application and given the existing view.
 */
#include "shell/window/web_view.h"

#include <filesystem>

#include "platform/paths.h"
#include "shell/page/page_additions.h"

namespace brindlex::shell {

Result<std::unique_ptr<WebView>> WebView::create(const AppContext& context, bool automation, WebViewHooks hooks) {
  // Checked before any WebKit object exists, so a failure has nothing to release.
  auto data_dir = platform_app_data_dir();
  if (!data_dir) return fail(data_dir.error());
  const std::string data = (*data_dir / "webview").string();
  // The user's cache folder is shared between programs, so the identifier sets this one's part
  // apart.
  const std::string cache =
      (std::filesystem::path(g_get_user_cache_dir()) / context.config.identifier / "webview").string();
  // The constructor is private, which rules out std::make_unique. The object stays at its address
  // when the pointer is moved to the caller, so the signal handlers below can keep it.
  std::unique_ptr<WebView> self(new WebView(context, std::move(hooks)));

  // A persistent profile: the page's local storage survives restarts.
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // No cookie is ever kept: the page has none of its own, and one that a message's content set would
  // follow the reader from message to message.
  webkit_cookie_manager_set_accept_policy(webkit_website_data_manager_get_cookie_manager(data_manager),
                                          WEBKIT_COOKIE_POLICY_ACCEPT_NEVER);
  self->web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
  // The context holds its own reference to the manager.
  g_object_unref(data_manager);
  if (self->hooks_.on_context) self->hooks_.on_context(self->web_context_);
  if (automation) {
    webkit_web_context_set_automation_allowed(self->web_context_, TRUE);
    g_signal_connect(self->web_context_, "automation-started", G_CALLBACK(&WebView::on_automation_started),
                     self.get());
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (self->hooks_.on_content) self->hooks_.on_content(content);
  add_script(content, std::string(page_additions_script()));

  // These properties can be set only at construction. The new view's reference is floating: the
  // container it is added to takes it over, and view_ merely points at the view, hence forget().
  self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->web_context_,
                                             "user-content-manager", content, "is-controlled-by-automation",
                                             automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(self->view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // No name of a message's links is looked up before anyone follows one (the setting is marked
  // deprecated, hence the property).
  g_object_set(settings, "enable-dns-prefetching", FALSE, nullptr);
  // Console lines help the window test see page errors; only under the driver.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, automation ? TRUE : FALSE);
  g_signal_connect(self->view_, "load-changed", G_CALLBACK(&WebView::on_load_changed), self.get());
  return self;
}

// The script goes into the top frame alone, so message frames do not get it, and it runs before
// the page's own scripts. The two null lists put no limit on the addresses.
void WebView::add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void WebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
  auto* self = static_cast<WebView*>(self_ptr);
  // A load that fails before it commits leaves the old page in place, so the hook does not run for
  // it.
  if (event == WEBKIT_LOAD_COMMITTED && self->hooks_.on_new_page) self->hooks_.on_new_page();
}

// The driver works in the window's own view instead of getting a second one.
WebKitWebView* WebView::on_create_web_view(WebKitAutomationSession*, gpointer self_ptr) {
  return static_cast<WebView*>(self_ptr)->view_;
}

// The session object first appears here, so its signal can be connected no earlier. The name and
// version are what the session reports to the driver as the application's.
void WebView::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
  auto* self = static_cast<WebView*>(self_ptr);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->context_.config.product_name.c_str());
  const SemVer& v = self->context_.package_info.version;
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&WebView::on_create_web_view), self);
}

}  // namespace brindlex::shell
