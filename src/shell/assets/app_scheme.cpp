/*
 * Answers the requests of a custom WebKit URI scheme from three sources: embedded assets, stored
 * frame documents and fetched images. The path's prefix picks the source; assets and documents are
 * answered within the call, while an image request gets a ticket and is held until its fetch ends
 * or its message is dropped. The ticket ties the held requests (image_asks_) to the running
 * fetches (image_loads_), and frame_images_ decides which fetches start next. So load_images is
 * called again after a new ask, a report from the view, a DELETE and the end of a load.
 */
#include "shell/assets/app_scheme.h"

#include "shell/assets/asset_scheme.h"
#include "shell/assets/paced_stream.h"
#include "shell/page/grants.h"

namespace brindlex::shell {

namespace {

// What a POST of the page carries: its own bytes, already in memory.
std::string read_body(WebKitURISchemeRequest* request, std::string_view method) {
  std::string out;
  GInputStream* body = method == "POST" ? webkit_uri_scheme_request_get_http_body(request) : nullptr;
  if (!body) return out;
  char chunk[64 * 1024];
  gssize n;
  while ((n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr)) > 0) {
    out.append(chunk, static_cast<std::size_t>(n));
  }
  // WebKit hands the body stream over with a reference of its own, which ends here.
  g_object_unref(body);
  return out;
}

}  // namespace

// context and frame_documents are kept as references, so both must outlive this object.
AppScheme::AppScheme(const AppContext& context, std::function<std::string()> page_uri,
                     FrameDocuments& frame_documents)
    : context_(context), page_uri_(std::move(page_uri)), frame_documents_(frame_documents) {}

AppScheme::~AppScheme() {
  *alive_ = false;
  // The flag is cleared before the first cancel, so a fetch that reports back during this loop
  // doesn't reach on_image_loaded, which would erase from the map being walked. The weak pointer
  // alone would not stop it, as alive_ itself still exists until the destructor has ended.
  for (auto& [ticket, cancel] : image_loads_) {
    g_cancellable_cancel(cancel);
    g_object_unref(cancel);
  }
  // Each held request still owes WebKit an answer, so it fails with an error before its reference
  // is dropped.
  for (auto& [ticket, request] : image_asks_) {
    finish_error(request, G_IO_ERROR_CANCELLED, "the window is closing");
    g_object_unref(request);
  }
  image_asks_.clear();
}

void AppScheme::register_on(WebKitWebContext* web_context) {
  const std::string scheme(APP_SCHEME);
  // WebKit gets the bare this pointer and no destroy callback, so the object has to be there for
  // as long as the context can send requests.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &AppScheme::on_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void AppScheme::on_request(WebKitURISchemeRequest* request, gpointer self_ptr) {
  auto* self = static_cast<AppScheme*>(self_ptr);
  const char* path_ptr = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = path_ptr ? path_ptr : "";
  if (path.starts_with(FRAME_DOCUMENTS_PATH)) {
    self->on_frame_document_request(request, path);
    return;
  }
  // Paths with neither prefix are looked up as assets, including the empty one that stands in for
  // a null path.
  if (path.starts_with(FRAME_IMAGES_PATH)) {
    self->on_frame_image_request(request, path);
    return;
  }
  auto served = serve_asset(*self->context_.assets, path);
  if (!served) {
    finish_error(request, G_IO_ERROR_NOT_FOUND, served.error());
    return;
  }
  // The bytes move to shared ownership because WebKit may read the stream after this call has
  // returned.
  auto shared = std::make_shared<const std::string>(std::move(served->bytes));
  finish(request, 200, served->content_type.c_str(), std::move(shared));
}

void AppScheme::finish_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& text) {
  GError* err = g_error_new_literal(G_IO_ERROR, code, text.c_str());
  // The call takes no ownership of the error, so it is freed here.
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void AppScheme::finish(WebKitURISchemeRequest* request, int status, const char* type,
                   std::shared_ptr<const std::string> bytes, SoupMessageHeaders* headers, bool paced) {
  // The size is read first, as bytes is moved away in both branches below.
  const auto size = static_cast<gint64>(bytes->size());
  GInputStream* stream;
  if (paced) {
    stream = paced_stream_new(std::move(bytes));
  } else {
    // A shared_ptr on the heap keeps the string alive without copying it: the GBytes points into
    // the string, and its free function deletes this owner when the last reference to the GBytes
    // goes.
    auto* owner = new std::shared_ptr<const std::string>(std::move(bytes));
    GBytes* body = g_bytes_new_with_free_func(
        (*owner)->data(), (*owner)->size(),
        [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); }, owner);
    stream = g_memory_input_stream_new_from_bytes(body);
    g_bytes_unref(body);
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  if (headers) webkit_uri_scheme_response_set_http_headers(response, headers);  // takes them
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and the response hold references of their own by now, so the local ones are
  // dropped.
  g_object_unref(response);
  g_object_unref(stream);
}

// The documents of the message frames: only the page's own (a development page on its server
// too) puts or drops one; any frame of the page may load one by its address.
void AppScheme::on_frame_document_request(WebKitURISchemeRequest* request, std::string_view path) {
  const char* method_ptr = webkit_uri_scheme_request_get_http_method(request);
  // A missing method counts as GET. Whether the page is the application's own is worked out here
  // and passed along; answer_frame_document turns it into one of the kinds below.
  FrameDocumentRequest asked{method_ptr ? method_ptr : "GET", path, is_app_origin(page_uri_()), {}};
  asked.body = read_body(request, asked.method);
  auto answer = answer_frame_document(frame_documents_, std::move(asked));
  using Kind = FrameDocumentAnswer::Kind;
  switch (answer.kind) {
    case Kind::serve: {
      // This is the only answer sent paced, and the only one here with the document policy, since
      // its bytes are loaded as HTML.
      SoupMessageHeaders* headers = frame_document_headers();
      soup_message_headers_append(headers, "Content-Security-Policy", std::string(FRAME_DOCUMENT_POLICY).c_str());
      return finish(request, 200, "text/html; charset=utf-8", std::move(answer.bytes), headers, true);
    }
    case Kind::kept:
      return finish(request, 200, "text/plain; charset=utf-8", std::move(answer.bytes), frame_document_headers());
    case Kind::dropped:
      // finish reads the size through the pointer, so an empty answer is an empty string and not
      // null.
      return finish(request, 204, "text/plain", std::make_shared<const std::string>(), frame_document_headers());
    case Kind::not_found:
      return finish_error(request, G_IO_ERROR_NOT_FOUND, "no such document");
    case Kind::refused:
      return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not the application's page");
    case Kind::not_supported:
      return finish_error(request, G_IO_ERROR_NOT_SUPPORTED, "not a request of the frame documents");
  }
}

// The shown images of the message frames: only the page puts or drops a message's list; a frame
// loads an image by its address, which waits its turn among the loads.
void AppScheme::on_frame_image_request(WebKitURISchemeRequest* request, std::string_view path) {
  const char* method_ptr = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view method = method_ptr ? method_ptr : "GET";
  // GET comes before the origin check, because a frame loads its images by address alone; the
  // methods that change the lists come after it.
  if (method == "GET") {
    const auto ticket = frame_images_.ask(path);
    if (!ticket) return finish_error(request, G_IO_ERROR_NOT_FOUND, "no such image");
    // The extra reference keeps the request alive after this handler returns. It is dropped where
    // the request is answered: in on_image_loaded, end_images or the destructor.
    image_asks_.emplace(*ticket, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
    return load_images();
  }
  if (!is_app_origin(page_uri_())) return finish_error(request, G_IO_ERROR_PERMISSION_DENIED, "not the application's page");
  if (method == "DELETE") {
    // The dropped asks are ended first, then load_images starts whatever frame_images_ now allows.
    end_images(frame_images_.drop(path));
    load_images();
    return finish(request, 204, "text/plain", std::make_shared<const std::string>(), frame_document_headers());
  }
  if (method != "POST" || path != FRAME_IMAGES_PATH) {
    return finish_error(request, G_IO_ERROR_NOT_SUPPORTED, "not a request of the frame images");
  }
  // Storing a new list can end asks of others, which are settled before the page receives the new
  // list's path as the answer's text.
  auto kept = frame_images_.put(read_body(request, method));
  end_images(kept.ended);
  finish(request, 200, "text/plain; charset=utf-8", std::make_shared<const std::string>(std::move(kept.path)),
         frame_document_headers());
}

void AppScheme::attach(WebKitUserContentManager* content) {
  const std::string world(FRAME_IMAGES_WORLD);
  const std::string handler(FRAME_IMAGES_HANDLER);
  const std::string script(frame_images_script());
  // At the end of the document, when its images are all there.
  WebKitUserScript* watch =
      webkit_user_script_new_for_world(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content, watch);
  webkit_user_script_unref(watch);
  // The signal is connected before the handler is registered, so that no message arrives unheard.
  // The handler's name is the signal's detail and the world is the one the script runs in; both
  // must match or on_near_view is not called.
  g_signal_connect(content, ("script-message-received::" + handler).c_str(), G_CALLBACK(&AppScheme::on_near_view),
                   this);
  webkit_user_content_manager_register_script_message_handler_in_world(content, handler.c_str(), world.c_str());
}

void AppScheme::on_near_view(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_ptr) {
  auto* self = static_cast<AppScheme*>(self_ptr);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // Messages that are not strings, or that parse_near_view can't read, are dropped without a
  // change to the lists.
  if (!value || !jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  const auto seen = parse_near_view(text ? text : "");
  g_free(text);
  if (!seen) return;
  self->frame_images_.near_view(seen->list, seen->near, seen->far);
  // What is near the view may change which load is due next.
  self->load_images();
}

void AppScheme::forget_images() { end_images(frame_images_.drop_all()); }

void AppScheme::load_images() {
  for (auto& load : frame_images_.next()) {
    GCancellable* cancel = g_cancellable_new();
    // The map owns this reference. The entry is made before the fetch starts, so end_images and
    // the destructor can cancel it by ticket.
    image_loads_.emplace(load.ticket, cancel);
    image_fetch_.fetch(load.url, cancel, [this, alive = std::weak_ptr<bool>(alive_), ticket = load.ticket](auto image) {
      if (const auto still = alive.lock(); still && *still) on_image_loaded(ticket, std::move(image));
    });
  }
}

// Runs for failed and cancelled loads as well: it releases the cancellable, tells frame_images_
// that the ticket is done, answers the request if it is still held, and then starts the next
// loads.
void AppScheme::on_image_loaded(FrameImages::Ticket ticket, Result<FetchedImage> image) {
  if (const auto load = image_loads_.find(ticket); load != image_loads_.end()) {
    g_object_unref(load->second);
    image_loads_.erase(load);
  }
  frame_images_.finished(ticket);
  if (const auto ask = image_asks_.find(ticket); ask != image_asks_.end()) {
    WebKitURISchemeRequest* request = ask->second;
    // The entry goes first, and its reference passes to the local request, which is released after
    // the answer.
    image_asks_.erase(ask);
    if (image) {
      // Whatever the image server sent, it never runs as a document of the page's origin.
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Content-Security-Policy", std::string(FRAME_DOCUMENT_POLICY).c_str());
      soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
      finish(request, 200, image->content_type.c_str(), std::make_shared<const std::string>(std::move(image->bytes)),
             headers);
    } else {
      finish_error(request, G_IO_ERROR_FAILED, image.error());
    }
    g_object_unref(request);
  }
  load_images();
}

// Waiting tickets have no fetch to report back, so their requests are answered here. Loading ones
// are only cancelled: their entries stay in both maps until on_image_loaded runs for them and
// answers with the fetch's error.
void AppScheme::end_images(const FrameImages::Ended& ended) {
  for (const auto ticket : ended.waiting) {
    if (const auto ask = image_asks_.find(ticket); ask != image_asks_.end()) {
      finish_error(ask->second, G_IO_ERROR_CANCELLED, "the message was left");
      g_object_unref(ask->second);
      image_asks_.erase(ask);
    }
  }
  for (const auto ticket : ended.loading) {
    if (const auto load = image_loads_.find(ticket); load != image_loads_.end()) g_cancellable_cancel(load->second);
  }
}

// A development page is on its server's origin: it reads the answers to its own requests.
SoupMessageHeaders* AppScheme::frame_document_headers() const {
  // The caller owns the result and hands it to finish, which passes it on to the response.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string& dev = context_.config.dev_url;
  if (context_.config.use_dev_server && !dev.empty()) {
    const auto scheme_end = dev.find("//");
    const auto origin_end = scheme_end == std::string::npos ? std::string::npos : dev.find('/', scheme_end + 2);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", dev.substr(0, origin_end).c_str());
  }
  return headers;
}

}  // namespace brindlex::shell
