#pragma once
// Fetches the remote images of shown messages for their frames (page/frame_images.h), over a session of
// its own: no cookies, the system's proxy and certificate checks, and only what is an image.
#include <cstddef>
#include <functional>
#include <string>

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

class ImageFetch {
 public:
  // A larger image is refused: a message's image is no reason to hold this much.
  static constexpr std::size_t MAX_BYTES = 16u << 20;
  static constexpr unsigned TIMEOUT_S = 30;
  static constexpr int MAX_CONNECTIONS = 6;

  ImageFetch();
  ~ImageFetch();
  ImageFetch(const ImageFetch&) = delete;
  ImageFetch& operator=(const ImageFetch&) = delete;

  // Fetches `url` (http or https) on the thread's main context; `done` is called once, there, with
  // the image or an error text: a port that serves another protocol, a failed request, a status other
  // than 2xx, an answer that is no image or is larger than MAX_BYTES, and a cancel through `cancel`.
  void fetch(const std::string& url, GCancellable* cancel, ImageFetched done);

 private:
  SoupSession* session_;
};

}  // namespace brindlex::shell
