#include "shell/assets/image_fetch.h"

#include <algorithm>
#include <array>
#include <memory>

namespace brindlex::shell {

namespace {

constexpr gsize READ_CHUNK = 64u << 10;

// One fetch, from the request to the last byte read; it frees itself when `done` has been called.
struct Fetching {
  SoupMessage* message = nullptr;
  GInputStream* stream = nullptr;
  GCancellable* cancel = nullptr;
  ImageFetched done;
  FetchedImage image;

  ~Fetching() {
    if (stream) g_object_unref(stream);
    if (message) g_object_unref(message);
    if (cancel) g_object_unref(cancel);
  }
};

void end(Fetching* f, Result<FetchedImage> outcome) {
  std::unique_ptr<Fetching> owned(f);
  // An answer given up halfway is not read to its end: its connection goes.
  if (!outcome && f->stream) g_cancellable_cancel(f->cancel);
  f->done(std::move(outcome));
}

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* f = static_cast<Fetching*>(data);
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!chunk) return end(f, fail(error_text(error)));
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  if (size == 0) {
    g_bytes_unref(chunk);
    return end(f, std::move(f->image));
  }
  if (f->image.bytes.size() + size > ImageFetch::MAX_BYTES) {
    g_bytes_unref(chunk);
    return end(f, fail("the image is too large"));
  }
  f->image.bytes.append(bytes, size);
  g_bytes_unref(chunk);
  g_input_stream_read_bytes_async(f->stream, READ_CHUNK, G_PRIORITY_DEFAULT, f->cancel, &on_read, f);
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* f = static_cast<Fetching*>(data);
  GError* error = nullptr;
  f->stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (!f->stream) return end(f, fail(error_text(error)));
  const auto status = soup_message_get_status(f->message);
  if (status < 200 || status > 299) return end(f, fail("the server answered " + std::to_string(status)));
  SoupMessageHeaders* headers = soup_message_get_response_headers(f->message);
  const char* type = soup_message_headers_get_content_type(headers, nullptr);
  if (!type || !g_str_has_prefix(type, "image/")) return end(f, fail("the answer is no image"));
  f->image.content_type = type;
  const goffset length = soup_message_headers_get_content_length(headers);
  if (length > static_cast<goffset>(ImageFetch::MAX_BYTES)) return end(f, fail("the image is too large"));
  if (length > 0) f->image.bytes.reserve(static_cast<std::size_t>(length));
  g_input_stream_read_bytes_async(f->stream, READ_CHUNK, G_PRIORITY_DEFAULT, f->cancel, &on_read, f);
}

}  // namespace

bool is_bad_port(int port) {
  static constexpr std::array BAD = {
      1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,   42,   43,   53,
      69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,  113,  115,  117,  119,  123,
      135,  137,  139,  143,  161,  179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,  532,
      540,  548,  554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659,
      4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};
  return std::ranges::binary_search(BAD, port);
}

ImageFetch::ImageFetch()
    : session_(soup_session_new_with_options("max-conns", MAX_CONNECTIONS, "max-conns-per-host", MAX_CONNECTIONS,
                                             "timeout", TIMEOUT_S, "idle-timeout", TIMEOUT_S, "user-agent",
                                             "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", nullptr)) {}

ImageFetch::~ImageFetch() {
  soup_session_abort(session_);
  g_object_unref(session_);
}

void ImageFetch::fetch(const std::string& url, GCancellable* cancel, ImageFetched done) {
  auto* f = new Fetching;
  f->done = std::move(done);
  f->cancel = cancel ? G_CANCELLABLE(g_object_ref(cancel)) : g_cancellable_new();
  f->message = soup_message_new(SOUP_METHOD_GET, url.c_str());
  if (!f->message) return end(f, fail("no address to fetch"));
  if (is_bad_port(g_uri_get_port(soup_message_get_uri(f->message)))) return end(f, fail("not a port for images"));
  SoupMessageHeaders* headers = soup_message_get_request_headers(f->message);
  soup_message_headers_replace(headers, "Accept", "image/avif,image/webp,image/png,image/svg+xml,image/*;q=0.8");
  soup_session_send_async(session_, f->message, G_PRIORITY_DEFAULT, f->cancel, &on_sent, f);
}

}  // namespace brindlex::shell
