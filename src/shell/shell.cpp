#include "shell/shell.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "commands/bridge.h"
#include "platform/paths.h"
#include "shell/assets/app_scheme.h"
#include "shell/page/grants.h"
#include "shell/page/page_additions.h"
#include "shell/page_events.h"
#include "shell/plugins/dialogs.h"
#include "shell/plugins/system.h"
#include "shell/plugins/window_ops.h"
#include "shell/window/frame_policy.h"
#include "shell/window/main_window.h"
#include "shell/window/theme.h"

namespace brindlex::shell {

namespace {

// The page's origin. The window loads its page from the embedded assets on the application's scheme
// (app_scheme.h) rather than plain http.
const std::string ORIGIN = std::string(APP_ORIGIN) + "/";
constexpr const char* HANDLER = "brindlex";
// The page additions report the page's language here, for the buttons of the shell's dialogs.
#define LANGUAGE_HANDLER "brindlex_language"

gboolean release_on_main(gpointer data);

// Runs `fn` on the main thread: at once when called there, else from the main loop.
// (g_main_context_invoke may run it on a worker that acquires the default context between two
// iterations of the loop.)
void on_main_thread(GSourceFunc fn, gpointer data) {
  if (g_main_context_is_owner(nullptr)) {
    fn(data);
  } else {
    g_idle_add_full(G_PRIORITY_DEFAULT, fn, data, nullptr);
  }
}

// One page call awaiting its answer. The answer may come from any thread; it is settled on the
// main thread, once.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  std::atomic<bool> answered{false};
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
  // The last owner may be a runtime worker that dropped its responder: WebKit's objects belong to
  // the main thread and are let go there (at once when this already is the main thread).
  ~PendingReply() { on_main_thread(release_on_main, new std::pair(reply, js)); }
};

gboolean release_on_main(gpointer data) {
  std::unique_ptr<std::pair<WebKitScriptMessageReply*, JSCContext*>> held(
      static_cast<std::pair<WebKitScriptMessageReply*, JSCContext*>*>(data));
  webkit_script_message_reply_unref(held->first);
  g_object_unref(held->second);
  return G_SOURCE_REMOVE;
}

struct ReplyJob {
  std::shared_ptr<PendingReply> pending;
  std::string envelope;
};

gboolean settle_on_main(gpointer data) {
  std::unique_ptr<ReplyJob> job(static_cast<ReplyJob*>(data));
  JSCValue* v = jsc_value_new_string(job->pending->js, job->envelope.c_str());
  webkit_script_message_reply_return_value(job->pending->reply, v);
  g_object_unref(v);
  return G_SOURCE_REMOVE;
}

Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* js) {
  auto pending = std::make_shared<PendingReply>(reply, js);
  return [pending](Answer a) {
    if (pending->answered.exchange(true)) return;
    on_main_thread(settle_on_main, new ReplyJob{pending, bridge_envelope(std::move(a))});
  };
}

class ShellApp;

class ShellApp final : public App {
 public:
  ShellApp(AppContext context, std::vector<Plugin> plugins, SharedAppState state, CommandHandler handler)
      : context_(std::move(context)),
        plugins_(std::move(plugins)),
        state_(std::move(state)),
        handler_(handler),
        app_handle_(std::make_shared<PageEvents>()),
        scheme_(context_, [this] { return page_uri(); }) {}

  ~ShellApp() override { app_handle_->detach(); }

  Status create(bool automation) {
    const WindowConfig* main = nullptr;
    for (const auto& w : context_.config.windows) {
      if (w.label == "main") main = &w;
    }
    if (!main) return fail("no window \"main\" in the configuration");
    auto data_dir = platform_app_data_dir();
    if (!data_dir) return fail(data_dir.error());
    const std::string data = (*data_dir / "webview").string();
    const std::string cache =
        (std::filesystem::path(g_get_user_cache_dir()) / context_.config.identifier / "webview").string();

    // A persistent profile: the page's local storage survives restarts.
    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    scheme_.register_on(web_context_);
    if (automation) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(&ShellApp::on_automation_started), this);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The handler's signal is connected before the handler is registered, or early calls are lost.
    g_signal_connect(content, "script-message-with-reply-received::brindlex", G_CALLBACK(&ShellApp::on_message),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, HANDLER, nullptr);
    g_signal_connect(content, "script-message-received::" LANGUAGE_HANDLER, G_CALLBACK(&ShellApp::on_language),
                     this);
    webkit_user_content_manager_register_script_message_handler(content, LANGUAGE_HANDLER);
    add_script(content, std::string(page_additions_script()));

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         content, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Console lines help the window test see page errors; only under the driver.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, automation ? TRUE : FALSE);

    window_ = std::make_unique<MainWindow>(*main, context_.default_window_icon, GTK_WIDGET(view_), [this] {
      app_handle_->detach();
      view_ = nullptr;
      gtk_main_quit();
    });
    own_script_dialogs(window(), view_, context_.config.product_name);
    watch_window(window(), GTK_WIDGET(view_), [handle = app_handle_](std::string_view event, std::string payload) {
      handle->emit(event, std::move(payload));
    });
    // After the window's own policy, which takes dropped files before any frame rule sees them.
    install_frame_policy(view_, context_.config.use_dev_server ? context_.config.dev_url : std::string());

    g_signal_connect(view_, "load-changed", G_CALLBACK(&ShellApp::on_load_changed), this);
    app_handle_->attach(view_);
    // A development build shows the development server's page (live reloading); a released one only
    // ever the embedded assets.
    const std::string start =
        context_.config.use_dev_server ? context_.config.dev_url : std::string(ORIGIN) + main->url;
    webkit_web_view_load_uri(view_, start.c_str());
    window_->show(*main);
    return {};
  }

  void run() override { gtk_main(); }

 private:
  // Null once the window is gone.
  GtkWindow* window() const { return window_ ? window_->get() : nullptr; }

  static void add_script(WebKitUserContentManager* content, const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // A new page starts without listeners: the old page's handlers went with it.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self_ptr) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<ShellApp*>(self_ptr)->app_handle_->listeners().clear();
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self_ptr) {
    auto* self = static_cast<ShellApp*>(self_ptr);
    Responder respond = make_responder(reply, jsc_value_get_context(value));
    // WebKit hands the message over as plain JSON values (a posted typed array arrives as an object), so
    // no raw byte payload reaches the window's bridge.
    char* text = jsc_value_to_json(value, 0);
    auto call = read_bridge_call(std::string_view(text ? text : ""));
    g_free(text);
    if (!call) {
      respond(fail(std::move(call.error())));
      return TRUE;
    }
    if (call->cmd.rfind("plugin:", 0) == 0) {
      self->route_plugin(call->cmd, call->args ? std::move(*call->args) : nlohmann::json::object(), respond);
      return TRUE;
    }
    // A page of another origin that got into the window must not reach the core.
    if (auto st = admit_command(call->cmd, self->page_uri()); !st) {
      respond(fail(st.error()));
      return TRUE;
    }
    run_bridge_call(self->handler_, std::move(*call), self->app_handle_, self->state_, respond);
    return TRUE;
  }

  static void on_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr) {
    auto* self = static_cast<ShellApp*>(self_ptr);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!self->window() || !value || !jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    set_page_language(self->window(), text ? std::string(text).substr(0, 35) : std::string());
    g_free(text);
  }

  // The page's address as the admission rules see it: in a development build the development
  // server's page stands for the application's own.
  std::string page_uri() const {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    std::string page = uri ? uri : "";
    const std::string& dev = context_.config.dev_url;
    if (context_.config.use_dev_server && !dev.empty() && page.starts_with(dev)) {
      return std::string(ORIGIN) + page.substr(dev.size());
    }
    return page;
  }

  void route_plugin(const std::string& name, nlohmann::json args, const Responder& respond) {
    const std::string op = name.substr(7);  // "window|minimize"
    if (auto st = admit_operation(context_.page_grants, op, MAIN_WINDOW, page_uri()); !st) {
      return respond(fail(st.error()));
    }
    if (!window()) return respond(fail("the window is closed"));
    const std::string group = op.substr(0, op.find('|'));
    for (auto& p : plugins_) {
      if (p.name == group && p.handle) {
        PluginCall call{op.substr(group.size() + 1), std::move(args), respond, window(), context_, app_handle_,
                        &app_handle_->listeners()};
        return p.handle(call);
      }
    }
    respond(fail(not_available_text(op)));
  }

  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self_ptr) {
    return static_cast<ShellApp*>(self_ptr)->view_;
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self_ptr) {
    auto* self = static_cast<ShellApp*>(self_ptr);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->context_.config.product_name.c_str());
    const SemVer& v = self->context_.package_info.version;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&ShellApp::on_create_web_view), self);
  }

  AppContext context_;
  std::vector<Plugin> plugins_;
  SharedAppState state_;
  CommandHandler handler_;
  std::shared_ptr<PageEvents> app_handle_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitWebView* view_ = nullptr;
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
