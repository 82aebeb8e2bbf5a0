/*
 * Downloads one image per fetch through a chain of callbacks on the main loop and checks address,
 * size and type on the way. request sends a GET, on_sent looks at the status and either calls
 * request again for a redirect or starts reading, and on_read collects chunks until the stream
 * ends. A single heap-allocated Fetching is handed along the chain, with one operation pending at
 * a time. Every way out goes through end, which reports the outcome and frees that state, so
 * nothing may touch it afterwards.
 */
#include "shell/assets/image_fetch.h"

#include <algorithm>
#include <array>
#include <memory>

#include "shell/page/frame_images.h"

namespace brindlex::shell {

namespace {

constexpr gsize READ_CHUNK = 64u << 10;
// Enough of an answer to tell what it is.
constexpr std::size_t SNIFF_BYTES = 64;

// One fetch, from the first request to the last byte read of the last; it frees itself when `done`
// has been called.
struct Fetching {
  // Borrowed from the ImageFetch, and so not released in the destructor; the message, stream and
  // cancellable below are owned references.
  SoupSession* session = nullptr;
  SoupMessage* message = nullptr;
  GInputStream* stream = nullptr;
  GCancellable* cancel = nullptr;
  guint deadline = 0;
  bool timed_out = false;
  int redirects = 0;
  std::string served_type;
  bool sniffed = false;
  ImageFetched done;
  FetchedImage image;

  ~Fetching() {
    // A deadline still pending holds a raw pointer to this object, so it has to go with it. It is
    // 0 once the timer has fired.
    if (deadline) g_source_remove(deadline);
    if (stream) g_object_unref(stream);
    if (message) g_object_unref(message);
    if (cancel) g_object_unref(cancel);
  }
};

// Takes ownership of `f` and frees it on return, after `done` has run. Callers return at once.
void end(Fetching* f, Result<FetchedImage> outcome) {
  std::unique_ptr<Fetching> owned(f);
  // An answer given up halfway is not read to its end: its connection goes.
  if (!outcome && f->stream) g_cancellable_cancel(f->cancel);
  // The deadline works by cancelling, so the error that arrives speaks of a cancelled operation;
  // this puts the real reason in its place.
  if (!outcome && f->timed_out) outcome = fail("the image did not come in time");
  f->done(std::move(outcome));
}

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

void request(Fetching* f, const std::string& url);

// Tells what the bytes are once there are enough of them (or all there are); false when they are no image.
bool sniff(Fetching* f, bool whole) {
  // True also means "not known yet": with 10 bytes in and more to come the decision waits, while
  // `whole` forces it on whatever there is. Once decided, later chunks are not looked at again.
  if (f->sniffed || (!whole && f->image.bytes.size() < SNIFF_BYTES)) return true;
  f->image.content_type = sniffed_image_type(f->image.bytes, f->served_type);
  f->sniffed = true;
  return !f->image.content_type.empty();
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* f = static_cast<Fetching*>(data);
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!chunk) return end(f, fail(error_text(error)));
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  // An empty chunk is the end of the stream. An image shorter than SNIFF_BYTES is told apart only
  // here.
  if (size == 0) {
    g_bytes_unref(chunk);
    if (!sniff(f, true)) return end(f, fail("the answer is no image"));
    return end(f, std::move(f->image));
  }
  // Checked before the append, so the buffer never holds more than MAX_BYTES, whatever length the
  // server announced.
  if (f->image.bytes.size() + size > ImageFetch::MAX_BYTES) {
    g_bytes_unref(chunk);
    return end(f, fail("the image is too large"));
  }
  // `bytes` points into the chunk, so the copy comes before the unref.
  f->image.bytes.append(bytes, size);
  g_bytes_unref(chunk);
  // A page or anything else is let go as soon as it shows itself.
  if (!sniff(f, false)) return end(f, fail("the answer is no image"));
  g_input_stream_read_bytes_async(f->stream, READ_CHUNK, G_PRIORITY_DEFAULT, f->cancel, &on_read, f);
}

bool is_redirect(guint status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* f = static_cast<Fetching*>(data);
  GError* error = nullptr;
  f->stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (!f->stream) return end(f, fail(error_text(error)));
  const auto status = soup_message_get_status(f->message);
  SoupMessageHeaders* headers = soup_message_get_response_headers(f->message);
  if (is_redirect(status)) {
    // Followed here, not by the session, so that each step meets the rules of the first.
    const char* location = soup_message_headers_get_one(headers, "Location");
    if (!location) return end(f, fail("the server answered " + std::to_string(status)));
    // Counted before the comparison: ten redirects are followed and the eleventh fails.
    if (++f->redirects > ImageFetch::MAX_REDIRECTS) return end(f, fail("too many redirects"));
    // Location may be relative: "b.png" answered for "/img/a" leads to "/img/b.png". A location
    // that cannot be resolved becomes an empty address, which request refuses.
    char* base = g_uri_to_string(soup_message_get_uri(f->message));
    char* next = g_uri_resolve_relative(base, location, G_URI_FLAGS_NONE, nullptr);
    std::string to = next ? next : "";
    g_free(next);
    g_free(base);
    // `location` belongs to the message's headers and `base` comes from its address, so both are
    // used up before the message goes. The nulls keep the destructor from releasing either object
    // twice if the next request ends early.
    g_object_unref(f->stream);
    f->stream = nullptr;
    g_object_unref(f->message);
    f->message = nullptr;
    return request(f, to);
  }
  if (status < 200 || status > 299) return end(f, fail("the server answered " + std::to_string(status)));
  const char* type = soup_message_headers_get_content_type(headers, nullptr);
  f->served_type = type ? type : "";
  const goffset length = soup_message_headers_get_content_length(headers);
  // An early refusal that saves the download. The length is 0 when the server names none, so
  // on_read still counts the bytes that come.
  if (length > static_cast<goffset>(ImageFetch::MAX_BYTES)) return end(f, fail("the image is too large"));
  if (length > 0) f->image.bytes.reserve(static_cast<std::size_t>(length));
  g_input_stream_read_bytes_async(f->stream, READ_CHUNK, G_PRIORITY_DEFAULT, f->cancel, &on_read, f);
}

void request(Fetching* f, const std::string& url) {
  // The first address and each redirect target pass through this check. The second parse below
  // only picks the error text.
  if (!may_fetch_from(url)) {
    GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    const bool bad_port = uri && is_bad_port(g_uri_get_port(uri));
    if (uri) g_uri_unref(uri);
    return end(f, fail(bad_port ? "not a port for images" : "not an address for images"));
  }
  f->message = soup_message_new(SOUP_METHOD_GET, url.c_str());
  if (!f->message) return end(f, fail("no address to fetch"));
  // Without this flag the session would follow redirects itself, and on_sent would not get to
  // check where they lead.
  soup_message_add_flags(f->message, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(f->message);
  soup_message_headers_replace(headers, "Accept", ImageFetch::ACCEPT);
  soup_session_send_async(f->session, f->message, G_PRIORITY_DEFAULT, f->cancel, &on_sent, f);
}

// `at` must not lie past the end of `bytes`, or substr throws; both callers check the size first.
bool has_brand(std::string_view bytes, std::size_t at) {
  const auto brand = bytes.substr(at, 4);
  return brand == "avif" || brand == "avis";
}

}  // namespace

std::string sniffed_image_type(std::string_view b, std::string_view served_type) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (b.starts_with("\xff\xd8\xff")) return "image/jpeg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold the RIFF length and are skipped. "WEBPVP" fills bytes 8 to 13, hence the
  // minimum of 14.
  if (b.size() >= 14 && b.starts_with("RIFF") && b.substr(8, 6) == "WEBPVP") return "image/webp";
  if (b.starts_with("BM")) return "image/bmp";
  // The explicit length matters: as plain literals these would end at their first zero byte, and
  // an empty prefix matches everything.
  if (b.starts_with(std::string_view("\0\0\1\0", 4)) || b.starts_with(std::string_view("\0\0\2\0", 4))) return "image/x-icon";
  // The first four bytes are the box length, big-endian: 0, 0, 0, 28 gives compatible brands at
  // 16, 20 and 24. The length is capped at the bytes at hand, so the loop stays inside them.
  if (b.size() >= 16 && b.substr(4, 4) == "ftyp") {
    // The box's major brand, or one of its compatible brands after the minor version.
    const std::size_t box = std::min<std::size_t>(b.size(), (static_cast<unsigned char>(b[0]) << 24 |
                                                              static_cast<unsigned char>(b[1]) << 16 |
                                                              static_cast<unsigned char>(b[2]) << 8 |
                                                              static_cast<unsigned char>(b[3])));
    if (has_brand(b, 8)) return "image/avif";
    for (std::size_t at = 16; at + 4 <= box; at += 4) {
      if (has_brand(b, at)) return "image/avif";
    }
  }
  // "image/SVG+XML; charset=utf-8" is cut at the ";" and lowercased to "image/svg+xml". Any other
  // served type is ignored, so a page labelled image/png still comes out empty.
  std::string type(served_type.substr(0, served_type.find(';')));
  std::ranges::transform(type, type.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  if (type == "image/svg+xml") return type;
  return {};
}

bool may_fetch_from(const std::string& url) {
  if (!fetchable_image_url(url)) return false;
  GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
  if (!uri) return false;
  const std::string scheme = g_uri_get_scheme(uri);
  // Scheme, host and port are read before the unref, since the host string belongs to `uri`. An
  // empty host is refused like a missing one.
  const bool ok = (scheme == "http" || scheme == "https") && g_uri_get_host(uri) && *g_uri_get_host(uri) &&
                  !is_bad_port(g_uri_get_port(uri));
  g_uri_unref(uri);
  return ok;
}

bool is_bad_port(int port) {
  static constexpr std::array BAD = {
      1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,   42,   43,   53,
      69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,  113,  115,  117,  119,  123,
      135,  137,  139,  143,  161,  179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,  532,
      540,  548,  554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659,
      4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};
  // The binary search needs the list in ascending order; a port added out of place could be
  // missed.
  return std::ranges::binary_search(BAD, port);
}

ImageFetch::ImageFetch(unsigned timeout_s)
    : session_(soup_session_new_with_options("max-conns", MAX_CONNECTIONS, "max-conns-per-host", MAX_PER_HOST,
                                             "timeout", timeout_s, "idle-timeout", timeout_s, nullptr)),
      timeout_s_(timeout_s) {}

ImageFetch::~ImageFetch() {
  soup_session_abort(session_);
  g_object_unref(session_);
}

void ImageFetch::set_user_agent(const std::string& user_agent) {
  soup_session_set_user_agent(session_, user_agent.c_str());
}

void ImageFetch::fetch(const std::string& url, GCancellable* cancel, ImageFetched done) {
  auto* f = new Fetching;
  f->session = session_;
  f->done = std::move(done);
  // The deadline and a failed end cancel this very object, so fetches given the same cancellable
  // are stopped together.
  f->cancel = cancel ? G_CANCELLABLE(g_object_ref(cancel)) : g_cancellable_new();
  // Per read the session's time-out would let a trickle of one byte every few seconds hold a place
  // for ever: the whole answer has this long.
  f->deadline = g_timeout_add_seconds(timeout_s_, [](gpointer data) {
    auto* late = static_cast<Fetching*>(data);
    // The source goes away when this returns, so its id is cleared first; otherwise the destructor
    // would remove a source that no longer exists.
    late->deadline = 0;
    late->timed_out = true;
    g_cancellable_cancel(late->cancel);
    return G_SOURCE_REMOVE;
  }, f);
  // Comes last because a refused address ends the fetch right here: `done` may run before fetch
  // returns, and `f` is then gone.
  request(f, url);
}

}  // namespace brindlex::shell
