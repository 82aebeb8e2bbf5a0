#pragma once
// The page's script messages: each call is read, admitted by the grants, run on the dispatcher or
// routed to a plugin, and answered once on the main thread. Also takes the page's language for the
// shell's dialogs.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/command_handler.h"
#include "shell/page/frame_documents.h"
#include "shell/page_events.h"
#include "shell/plugins/plugin.h"
#include "shell/shell_context.h"
#include "state/app_state.h"

namespace brindlex::shell {

class PageBridge {
 public:
  // `view` and `window` are asked at each message; null once the window is gone. The page puts its
  // frames' documents into `frame_documents`.
  PageBridge(const AppContext& context, std::vector<Plugin> plugins, SharedAppState state, CommandHandler handler,
             std::shared_ptr<PageEvents> events, FrameDocuments& frame_documents,
             std::function<WebKitWebView*()> view, std::function<GtkWindow*()> window);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // Connects and registers the message handlers on the page's content manager.
  void attach(WebKitUserContentManager* content);
  // The page's address as the admission rules see it: in a development build the development
  // server's page stands for the application's own.
  std::string page_uri() const;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self_ptr);
  static void on_language(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr);
  // The handlers a frame of the page reaches: every call is refused, and logged.
  static gboolean on_frame_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self_ptr);
  // Puts the document of a call of KEEP_FRAME_DOCUMENT, read from the message itself rather than from
  // its JSON (megabytes); false when the message is another call.
  bool keep_frame_document(JSCValue* message, const Responder& respond);
  // `op` names a shell operation: "window|minimize".
  void route_plugin(const std::string& op, nlohmann::json args, const Responder& respond);

  const AppContext& context_;
  std::vector<Plugin> plugins_;
  SharedAppState state_;
  CommandHandler handler_;
  std::shared_ptr<PageEvents> events_;
  FrameDocuments& frame_documents_;
  std::function<WebKitWebView*()> view_;
  std::function<GtkWindow*()> window_;
  // The real handlers' names, new at each start.
  std::string bridge_name_;
  std::string language_name_;
};

}  // namespace brindlex::shell
