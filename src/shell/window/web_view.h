#pragma once
// The window's web view: a persistent profile (the page's local storage survives restarts), its web
// context and security, the content manager with the page additions, the settings, and the session
// WebKitWebDriver controls under `--automation`.
#include <functional>
#include <memory>
#include <string>

#include <webkit2/webkit2.h>

#include "model/result.h"
#include "shell/shell_context.h"

namespace brindlex::shell {

struct WebViewHooks {
  // Before any page loads: the application's schemes.
  std::function<void(WebKitWebContext*)> on_context;
  // Before the page additions: the script message handlers, or early calls are lost.
  std::function<void(WebKitUserContentManager*)> on_content;
  // A new page was committed.
  std::function<void()> on_new_page;
};

class WebView {
 public:
  // Fails without a data folder.
  static Result<std::unique_ptr<WebView>> create(const AppContext& context, bool automation, WebViewHooks hooks);
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Null once forgotten.
  WebKitWebView* get() const { return view_; }
  // The window is gone, and the view with it.
  void forget() { view_ = nullptr; }

 private:
  WebView(const AppContext& context, WebViewHooks hooks) : context_(context), hooks_(std::move(hooks)) {}

  static void add_script(WebKitUserContentManager* content, const std::string& source);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self_ptr);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr);

  const AppContext& context_;
  WebViewHooks hooks_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

}  // namespace brindlex::shell
