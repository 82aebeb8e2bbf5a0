#include "shell/page_bridge.h"

#include <atomic>
#include <optional>
#include <utility>

#include "commands/bridge.h"
#include "shell/page/grants.h"
#include "shell/page/random_id.h"
#include "shell/plugins/dialogs.h"

namespace brindlex::shell {

namespace {

// The page additions report the page's language here, for the buttons of the shell's dialogs.
#define LANGUAGE_HANDLER "brindlex_language"
constexpr const char* HANDLER = "brindlex";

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

// The UTF-8 of `value`'s property `name`, if it is a text (all of it: a NUL does not end it).
std::optional<std::string> text_property(JSCValue* value, const char* name) {
  if (!value || !jsc_value_is_object(value)) return std::nullopt;
  JSCValue* property = jsc_value_object_get_property(value, name);
  std::optional<std::string> out;
  if (jsc_value_is_string(property)) {
    if (GBytes* bytes = jsc_value_to_string_as_bytes(property)) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      out.emplace(data ? data : "", size);
      g_bytes_unref(bytes);
    }
  }
  g_object_unref(property);
  return out;
}

// `value`'s property `name` as a count: `absent` when it is not there, nothing when it is no whole
// number from 0 up.
std::optional<std::size_t> count_property(JSCValue* value, const char* name, std::size_t absent) {
  if (!value || !jsc_value_is_object(value)) return std::nullopt;
  JSCValue* property = jsc_value_object_get_property(value, name);
  std::optional<std::size_t> out;
  if (jsc_value_is_undefined(property)) {
    out = absent;
  } else if (jsc_value_is_number(property)) {
    const double n = jsc_value_to_double(property);
    if (n >= 0 && n < 1 << 30 && n == static_cast<double>(static_cast<std::size_t>(n))) out = static_cast<std::size_t>(n);
  }
  g_object_unref(property);
  return out;
}

Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* js) {
  auto pending = std::make_shared<PendingReply>(reply, js);
  return [pending](Answer a) {
    if (pending->answered.exchange(true)) return;
    on_main_thread(settle_on_main, new ReplyJob{pending, bridge_envelope(std::move(a))});
  };
}

}  // namespace

PageBridge::PageBridge(const AppContext& context, std::vector<Plugin> plugins, SharedAppState state,
                       CommandHandler handler, std::shared_ptr<PageEvents> events, FrameDocuments& frame_documents,
                       std::function<WebKitWebView*()> view, std::function<GtkWindow*()> window)
    : context_(context),
      plugins_(std::move(plugins)),
      state_(std::move(state)),
      handler_(handler),
      events_(std::move(events)),
      frame_documents_(frame_documents),
      view_(std::move(view)),
      window_(std::move(window)),
      bridge_name_(std::string(HANDLER) + "_" + random_id()),
      language_name_(std::string(LANGUAGE_HANDLER) + "_" + random_id()) {}

void PageBridge::attach(WebKitUserContentManager* content) {
  // WebKit registers a handler in every frame of the page and tells the handler nothing of the frame a
  // message came from. So the real handlers go under names that only the top document's script below
  // knows, and the names a frame can know refuse every call.
  // A handler's signal is connected before the handler is registered, or early calls are lost.
  g_signal_connect(content, ("script-message-with-reply-received::" + bridge_name_).c_str(),
                   G_CALLBACK(&PageBridge::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_name_.c_str(), nullptr);
  g_signal_connect(content, ("script-message-received::" + language_name_).c_str(),
                   G_CALLBACK(&PageBridge::on_language), this);
  webkit_user_content_manager_register_script_message_handler(content, language_name_.c_str());
  for (const char* name : {HANDLER, LANGUAGE_HANDLER}) {
    g_signal_connect(content, ("script-message-with-reply-received::" + std::string(name)).c_str(),
                     G_CALLBACK(&PageBridge::on_frame_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, name, nullptr);
  }
  const std::string script = top_document_handlers_script(bridge_name_, language_name_);
  WebKitUserScript* top = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, top);
  webkit_user_script_unref(top);
}

gboolean PageBridge::on_frame_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                      gpointer) {
  Responder respond = make_responder(reply, jsc_value_get_context(value));
  // Only the call's name is told: its arguments may carry anything.
  char* text = jsc_value_to_json(value, 0);
  auto call = read_bridge_call(std::string_view(text ? text : ""));
  g_free(text);
  const std::string name = call ? call->cmd.substr(0, 64) : std::string("a call");
  g_warning("refused %s from a frame of the page", name.c_str());
  respond(fail(frame_refusal_text(name)));
  return TRUE;
}

gboolean PageBridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                gpointer self_ptr) {
  auto* self = static_cast<PageBridge*>(self_ptr);
  Responder respond = make_responder(reply, jsc_value_get_context(value));
  if (self->keep_frame_document(value, respond)) return TRUE;
  // WebKit hands the message over as plain JSON values (a posted typed array arrives as an object), so
  // no raw byte payload reaches the window's bridge.
  char* text = jsc_value_to_json(value, 0);
  auto call = read_bridge_call(std::string_view(text ? text : ""));
  g_free(text);
  if (!call) {
    respond(fail(std::move(call.error())));
    return TRUE;
  }
  if (auto op = shell_operation_of(call->cmd)) {
    self->route_plugin(std::string(*op), call->args ? std::move(*call->args) : nlohmann::json::object(), respond);
    return TRUE;
  }
  // A page of another origin that got into the window must not reach the core.
  if (auto st = admit_command(call->cmd, self->page_uri()); !st) {
    respond(fail(st.error()));
    return TRUE;
  }
  run_bridge_call(self->handler_, std::move(*call), self->events_, self->state_, respond);
  return TRUE;
}

void PageBridge::on_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr) {
  auto* self = static_cast<PageBridge*>(self_ptr);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  GtkWindow* window = self->window_();
  if (!window || !value || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  set_page_language(window, text ? std::string(text).substr(0, 35) : std::string());
  g_free(text);
}

std::string PageBridge::page_uri() const {
  WebKitWebView* view = view_();
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  std::string page = uri ? uri : "";
  const std::string& dev = context_.config.dev_url;
  if (context_.config.use_dev_server && !dev.empty() && page.starts_with(dev)) {
    return std::string(APP_ORIGIN) + "/" + page.substr(dev.size());
  }
  return page;
}

bool PageBridge::keep_frame_document(JSCValue* message, const Responder& respond) {
  static const std::string name = "plugin:" + std::string(KEEP_FRAME_DOCUMENT);
  if (text_property(message, "cmd") != name) return false;
  const Status admitted = admit_operation(context_.page_grants, KEEP_FRAME_DOCUMENT, MAIN_WINDOW, page_uri());
  if (!admitted) {
    respond(fail(admitted.error()));
    return true;
  }
  JSCValue* args = jsc_value_object_get_property(message, "args");
  auto html = text_property(args, "html");
  const auto piece = count_property(args, "piece", 0);
  const auto pieces = count_property(args, "pieces", 1);
  g_object_unref(args);
  if (!html || !piece || !pieces) {
    respond(fail(std::string(KEEP_FRAME_DOCUMENT) + " needs the document's text as html"));
    return true;
  }
  auto kept = frame_documents_.put_piece(std::move(*html), *piece, *pieces);
  if (!kept) {
    respond(fail(std::move(kept.error())));
  } else {
    respond(kept->empty() ? answer_null() : Answer(nlohmann::json(*kept).dump()));
  }
  return true;
}

void PageBridge::route_plugin(const std::string& op, nlohmann::json args, const Responder& respond) {
  if (auto st = admit_operation(context_.page_grants, op, MAIN_WINDOW, page_uri()); !st) {
    return respond(fail(st.error()));
  }
  GtkWindow* window = window_();
  if (!window) return respond(fail("the window is closed"));
  const std::string group = op.substr(0, op.find('|'));
  for (auto& p : plugins_) {
    if (p.name == group && p.handle) {
      PluginCall call{op.substr(group.size() + 1), std::move(args), respond, window, context_, events_,
                      &events_->listeners()};
      return p.handle(call);
    }
  }
  respond(fail(not_available_text(op)));
}

}  // namespace brindlex::shell
