#include "shell/shell.h"

#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/assets/app_scheme.h"
#include "shell/page/grants.h"
#include "shell/page_bridge.h"
#include "shell/page_events.h"
#include "shell/plugins/dialogs.h"
#include "shell/plugins/system.h"
#include "shell/plugins/window_ops.h"
#include "shell/window/frame_policy.h"
#include "shell/window/main_window.h"
#include "shell/window/theme.h"
#include "shell/window/web_view.h"

namespace brindlex::shell {

namespace {

class ShellApp final : public App {
 public:
  ShellApp(AppContext context, std::vector<Plugin> plugins, SharedAppState state, CommandHandler handler)
      : context_(std::move(context)),
        events_(std::make_shared<PageEvents>()),
        bridge_(context_, std::move(plugins), std::move(state), handler, events_, frame_documents_,
                [this] { return web_view_ ? web_view_->get() : nullptr; }, [this] { return window(); }),
        scheme_(context_, [this] { return bridge_.page_uri(); }, frame_documents_) {}

  ~ShellApp() override { events_->detach(); }

  Status create(bool automation) {
    const WindowConfig* main = nullptr;
    for (const auto& w : context_.config.windows) {
      if (w.label == "main") main = &w;
    }
    if (!main) return fail("no window \"main\" in the configuration");
    auto web_view = WebView::create(context_, automation,
                                    {.on_context = [this](WebKitWebContext* c) { scheme_.register_on(c); },
                                     .on_content =
                                         [this](WebKitUserContentManager* c) {
                                           bridge_.attach(c);
                                           scheme_.attach(c);
                                         },
                                     // A new page starts without listeners or image loads: the old page's
                                     // handlers and messages went with it.
                                     .on_new_page =
                                         [this] {
                                           events_->listeners().clear();
                                           scheme_.forget_images();
                                         }});
    if (!web_view) return fail(web_view.error());
    web_view_ = std::move(*web_view);
    WebKitWebView* view = web_view_->get();
    scheme_.set_user_agent(webkit_settings_get_user_agent(webkit_web_view_get_settings(view)));

    window_ = std::make_unique<MainWindow>(*main, context_.default_window_icon, GTK_WIDGET(view), [this] {
      events_->detach();
      web_view_->forget();
      gtk_main_quit();
    });
    own_script_dialogs(window(), view, context_.config.product_name);
    watch_window(window(), GTK_WIDGET(view), [handle = events_](std::string_view event, std::string payload) {
      handle->emit(event, std::move(payload));
    });
    // After the window's own policy, which takes dropped files before any frame rule sees them.
    install_frame_policy(view, context_.config.use_dev_server ? context_.config.dev_url : std::string());

    events_->attach(view);
    // A development build shows the development server's page (live reloading); a released one only
    // ever the embedded assets.
    const std::string start =
        context_.config.use_dev_server ? context_.config.dev_url : std::string(APP_ORIGIN) + "/" + main->url;
    webkit_web_view_load_uri(view, start.c_str());
    window_->show(*main);
    return {};
  }

  void run() override { gtk_main(); }

 private:
  // Null once the window is gone.
  GtkWindow* window() const { return window_ ? window_->get() : nullptr; }

  AppContext context_;
  std::shared_ptr<PageEvents> events_;
  // The page puts its frames' documents through the bridge (or the scheme); the scheme serves them.
  FrameDocuments frame_documents_;
  PageBridge bridge_;
  std::unique_ptr<WebView> web_view_;
  std::unique_ptr<MainWindow> window_;
  AppScheme scheme_;
};

}  // namespace

Builder& Builder::plugin(Plugin p) {
  for (auto& existing : plugins_) {
    if (existing.name == p.name) {
      existing = std::move(p);
      return *this;
    }
  }
  plugins_.push_back(std::move(p));
  return *this;
}

Status Builder::manage(SharedAppState state) {
  if (state_) return fail("state of type AppState is already managed");
  state_ = std::move(state);
  return {};
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = handler;
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(AppContext context) {
  // `--automation` exists only for WebKitWebDriver: the window test has the driver start the
  // program with it (webkitgtk:browserOptions args) so the driver may control the web view.
  // Nothing else reads the command line.
  bool automation = false;
  for (std::size_t i = 1; i < launch_args().size(); ++i) {
    if (launch_args()[i] == "--automation") automation = true;
  }
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) return fail("cannot open the display");
  follow_system_theme();
  auto app = std::make_unique<ShellApp>(std::move(context), std::move(plugins_), std::move(state_), handler_);
  if (auto st = app->create(automation); !st) return fail(st.error());
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace brindlex::shell
