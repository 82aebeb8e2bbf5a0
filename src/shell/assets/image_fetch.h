#pragma once
// Fetches the remote images of shown messages for their frames (page/frame_images.h), over a session of
// its own: no cookies, the system's proxy and certificate checks, and only what is an image.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <libsoup/soup.h>

#include "model/result.h"

namespace brindlex::shell {

struct FetchedImage {
  std::string content_type;
  std::string bytes;
};
using ImageFetched = std::function<void(Result<FetchedImage>)>;

// The ports a web view never fetches from: they serve protocols (mail among them) that an HTTP request
// sent by a message could be made to speak to.
bool is_bad_port(int port);

// The image type that `bytes` are, as a web view tells it from their first bytes, whatever the server
// called them: PNG, JPEG, GIF, WebP, BMP, ICO and AVIF; SVG (which has no signature) only when
// `served_type` says "image/svg+xml". Empty when they are no image.
std::string sniffed_image_type(std::string_view bytes, std::string_view served_type);

// Whether a step of a fetch may go to `url`: http or https, a port of no other protocol, and an
// address of the length and form the frame's images may have.
bool may_fetch_from(const std::string& url);

class ImageFetch {
 public:
  // A larger image is refused: a message's image is no reason to hold this much.
  static constexpr std::size_t MAX_BYTES = 16u << 20;
  // The whole answer, redirects and all, comes within this time or not at all.
  static constexpr unsigned TIMEOUT_S = 30;
  static constexpr int MAX_PER_HOST = 6;
  static constexpr int MAX_CONNECTIONS = 24;
  static constexpr int MAX_REDIRECTS = 10;
  // What the web view itself asks with for an image.
  static constexpr const char* ACCEPT = "image/webp,image/avif,video/*;q=0.8,image/png,image/svg+xml,image/*;q=0.8,*/*;q=0.5";

  explicit ImageFetch(unsigned timeout_s = TIMEOUT_S);
  ~ImageFetch();
  ImageFetch(const ImageFetch&) = delete;
  ImageFetch& operator=(const ImageFetch&) = delete;

  // The web view's own: a message's sender sees the same browser as for any image it shows.
  void set_user_agent(const std::string& user_agent);

  // Fetches `url` (http or https) on the thread's main context; `done` is called once, there, with
  // the image or an error text: a port that serves another protocol (at any step of a redirect), more
  // than MAX_REDIRECTS redirects, a failed request, a status other than 2xx, an answer that is no
  // image or is larger than MAX_BYTES, one not whole within the time-out, and a cancel through `cancel`.
  void fetch(const std::string& url, GCancellable* cancel, ImageFetched done);

 private:
  SoupSession* session_;
  unsigned timeout_s_;
};

}  // namespace brindlex::shell
