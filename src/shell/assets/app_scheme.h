#pragma once
// The application's scheme ("brindlex://localhost/..."): the embedded assets, the documents of the
// message frames, which it serves, and the shown images of those frames, which it fetches.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <webkit2/webkit2.h>

#include "shell/assets/image_fetch.h"
#include "shell/page/frame_documents.h"
#include "shell/page/frame_images.h"
#include "shell/shell_context.h"

namespace brindlex::shell {

class AppScheme {
 public:
  // `page_uri`: the page's address as the admission rules see it, asked at each request. The
  // documents are the ones the page also puts through its bridge.
  AppScheme(const AppContext& context, std::function<std::string()> page_uri, FrameDocuments& frame_documents);
  ~AppScheme();
  AppScheme(const AppScheme&) = delete;
  AppScheme& operator=(const AppScheme&) = delete;

  // Serves the scheme in `web_context`, secure and CORS-enabled, so module scripts with crossorigin
  // and crypto.randomUUID work.
  void register_on(WebKitWebContext* web_context);
  // Adds the script that tells which shown images are near the view to every frame of `content`.
  void attach(WebKitUserContentManager* content);
  // The web view's User-Agent, which the image fetches send as their own.
  void set_user_agent(const std::string& user_agent) { image_fetch_.set_user_agent(user_agent); }
  // Ends the image loads of every message: the page that showed them is gone.
  void forget_images();

 private:
  static void on_request(WebKitURISchemeRequest* request, gpointer self_ptr);
  static void finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text);
  // Answers with `bytes`, streamed from where they lie (in the pieces of a frame document when
  // `paced`); `headers` are added to the answer's own.
  static void finish(WebKitURISchemeRequest* request, int status, const char* type,
                     std::shared_ptr<const std::string> bytes, SoupMessageHeaders* headers = nullptr,
                     bool paced = false);
  void on_frame_document_request(WebKitURISchemeRequest* request, std::string_view path);
  SoupMessageHeaders* frame_document_headers() const;
  void on_frame_image_request(WebKitURISchemeRequest* request, std::string_view path);
  static void on_near_view(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr);
  // Starts the image loads there is room for.
  void load_images();
  void on_image_loaded(FrameImages::Ticket ticket, Result<FetchedImage> image);
  // Answers the asks a drop ended that still wait, and cancels those that load.
  void end_images(const FrameImages::Ended& ended);

  const AppContext& context_;
  std::function<std::string()> page_uri_;
  FrameDocuments& frame_documents_;
  FrameImages frame_images_;
  ImageFetch image_fetch_;
  std::unordered_map<FrameImages::Ticket, WebKitURISchemeRequest*> image_asks_;  // held until answered
  std::unordered_map<FrameImages::Ticket, GCancellable*> image_loads_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for loads that end after the scheme
};

}  // namespace brindlex::shell
