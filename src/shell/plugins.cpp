/*
 * Implements the opener, dialog and process plugins, each a name, a page script (empty for
 * process) and a handler. PageBridge checks the grant, picks the plugin by the part before "|" and
 * passes the rest as `call.op`, so "opener|open_url" arrives as "open_url". Handlers answer
 * through `call.respond`; only an exit or a successful restart ends without an answer.
 */
#include "shell/plugins.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtk/gtk.h>

#include "commands/bridge.h"

namespace brindlex::shell {

namespace {

// Takes over plain left clicks on links meant for a new window: target "_blank", or Ctrl or Shift
// held. Other links are left to the web view, and so are clicks the page has already cancelled.
// The protocol list only decides what is sent; the handler checks the address against its own
// scope.
constexpr const char* OPENER_SCRIPT = R"js(
window.addEventListener('click', (e) => {
  if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
  const a = e.composedPath().find((el) => el instanceof Element && el.localName === 'a');
  if (!a || !a.getAttribute('href')) return;
  if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
  let url;
  try { url = new URL(a.href); } catch { return; }
  if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
  e.preventDefault();
  __bx('plugin:opener|open_url', { url: url.href }).catch(() => {});
});
)js";

// Unlike the browser's own confirm, this one returns a promise, so page code must await it; the
// promise itself is truthy whatever the user picks.
constexpr const char* DIALOG_SCRIPT = R"js(
window.alert = (message) => { __bx('plugin:dialog|message', { message: String(message) }).catch(() => {}); };
window.confirm = (message) => __bx('plugin:dialog|confirm', { message: String(message) });
)js";

std::string wrap(const char* body) { return bridge_page_script(body); }

// A missing key and a value that is no string both give an empty text, so callers cannot tell them
// from an empty argument.
std::string text_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Anything but OK, closing the dialog included, answers "false". The handler owns the heap copy of
// the responder and frees it after the one answer.
void on_dialog_response(GtkDialog* dialog, int response, gpointer data) {
  auto* respond = static_cast<Responder*>(data);
  (*respond)(std::string(response == GTK_RESPONSE_OK ? "true" : "false"));
  delete respond;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Shown without a nested loop, so the page keeps running while the dialog is open.
void show_dialog(PluginCall& call, bool confirm) {
  const std::string message = text_arg(call.args, "message");
  // The page's text goes in as an argument of "%s", so a percent sign in it is shown as it is.
  GtkWidget* dialog = gtk_message_dialog_new(call.window, GTK_DIALOG_DESTROY_WITH_PARENT,
                                             confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                             confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), call.context.config.product_name.c_str());
  if (confirm) {
    // The answer comes after show_dialog has returned and `call` may be gone, so the responder is
    // copied to the heap.
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), new Responder(call.respond));
  } else {
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    // A message has no result to wait for, so the page is answered before the user closes it.
    call.respond(answer_null());
  }
  gtk_widget_show(dialog);
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    // Tries every length for the star, from none to the whole rest, hence `<=`. For "a*c" on
    // "abc", the star first takes nothing and "c" fails against "bc"; then it takes "b" and "c"
    // matches. A star also crosses "/" and ".".
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (glob_match(pattern.substr(1), text.substr(i))) return true;
    }
    return false;
  }
  return !text.empty() && pattern.front() == text.front() && glob_match(pattern.substr(1), text.substr(1));
}

// One matching pattern is enough; an empty scope allows nothing.
bool opener_allows(const std::vector<std::string>& scope, std::string_view url) {
  for (const auto& p : scope) {
    if (glob_match(p, url)) return true;
  }
  return false;
}

Plugin opener_plugin() {
  return Plugin{"opener", wrap(OPENER_SCRIPT), [](PluginCall& call) {
                  if (call.op != "open_url") return call.respond(fail("Command plugin:opener|" + call.op + " not found"));
                  const std::string url = text_arg(call.args, "url");
                  if (!opener_allows(call.context.opener_url_scope, url)) {
                    return call.respond(fail("the address is not allowed to be opened"));
                  }
                  GError* err = nullptr;
                  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
                    std::string text = std::string("opening the address failed: ") + (err ? err->message : "unknown");
                    g_clear_error(&err);
                    return call.respond(fail(std::move(text)));
                  }
                  call.respond(answer_null());
                }};
}

Plugin dialog_plugin() {
  return Plugin{"dialog", wrap(DIALOG_SCRIPT), [](PluginCall& call) {
                  if (call.op == "message") return show_dialog(call, false);
                  if (call.op == "confirm") return show_dialog(call, true);
                  call.respond(fail("Command plugin:dialog|" + call.op + " not found"));
                }};
}

Plugin process_plugin() {
  return Plugin{"process", "", [](PluginCall& call) {
                  if (call.op == "exit") {
                    int code = 0;
                    // A missing code, or one that is no integer, leaves the exit code at 0.
                    if (auto it = call.args.find("code"); it != call.args.end() && it->is_number_integer()) {
                      code = it->get<int>();
                    }
                    std::fflush(nullptr);
                    std::exit(code);
                  }
                  if (call.op == "restart") {
                    const auto& args = launch_args();
                    std::vector<char*> argv;
                    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
                    // execv finds the end of the arguments by this null pointer.
                    argv.push_back(nullptr);
                    // Replacing the process image discards unwritten stdio buffers, so they are
                    // flushed first.
                    std::fflush(nullptr);
                    // The new image must not inherit listeners or connections (the assistant port).
                    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
                    // Returns only on failure. The descriptors were marked close-on-exec rather
                    // than closed, so the process still has them when it answers with the error.
                    execv("/proc/self/exe", argv.data());
                    return call.respond(fail(std::string("restart failed: ") + std::strerror(errno)));
                  }
                  call.respond(fail("Command plugin:process|" + call.op + " not found"));
                }};
}

}  // namespace brindlex::shell
