#pragma once
// A client connection to a mail server over TCP, with TLS from the first byte (IMAP, SMTP on 465) or
// upgraded later on the same socket (SMTP STARTTLS). OpenSSL 3: TLS 1.2 and 1.3 only, SNI, the peer's
// chain checked against the system trust store (SSL_CERT_FILE / SSL_CERT_DIR are honoured) and its host
// name or IP address matched. Reads and writes go through 8 KiB buffers.
//
// Errors are plain descriptions (the caller wraps them in its own text): the system's text for socket
// failures, the TLS layer's text for handshake and certificate failures.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/result.h"

namespace brindlex {

inline constexpr std::size_t TLS_BUFFER_SIZE = 8192;

// How long one connect, one handshake, one read or one write may wait. Zero waits as long as the
// system's sockets do (IMAP has no time-out of its own; SMTP uses 60 s).
using IoTimeout = std::chrono::milliseconds;
inline constexpr IoTimeout NO_TIMEOUT{0};

// The client-side TLS settings, built once per connection. Building can fail (the TLS layer's
// description), which IMAP reports apart from connection failures.
class TlsContext {
 public:
  [[nodiscard]] static Result<TlsContext> create();
  struct Impl;
  std::shared_ptr<Impl> impl;
};

class TlsStream {
 public:
  // TCP to host:port (every resolved address in turn), then the TLS handshake with `host` as the server
  // name and the name checked against the certificate.
  [[nodiscard]] static Result<TlsStream> connect(const TlsContext& context, const std::string& host,
                                                 uint16_t port, IoTimeout timeout = NO_TIMEOUT);
  // The same with a context of its own; a context failure comes back as its description.
  [[nodiscard]] static Result<TlsStream> connect(const std::string& host, uint16_t port,
                                                 IoTimeout timeout = NO_TIMEOUT);
  // TCP only: reads and writes are plain text until start_tls.
  [[nodiscard]] static Result<TlsStream> connect_plain(const std::string& host, uint16_t port,
                                                       IoTimeout timeout = NO_TIMEOUT);

  // Runs the TLS handshake on the connected plain socket (after the server accepted STARTTLS).
  // Pending output is flushed first; buffered input that arrived before the handshake is discarded,
  // as RFC 3207 requires a client to forget what it learnt in plain text.
  [[nodiscard]] Status start_tls(const TlsContext& context, const std::string& host);
  [[nodiscard]] Status start_tls(const std::string& host);

  // Up to `size` bytes; 0 means the peer closed the connection (with or without close_notify).
  [[nodiscard]] Result<std::size_t> read_some(char* data, std::size_t size);
  // One line up to and including LF. At end of stream gives what arrived before it, without LF
  // (the empty text when nothing did). A line longer than max_size fails.
  [[nodiscard]] Result<std::string> read_line(std::size_t max_size = 1 << 20);
  // Buffered; goes out on flush() or when the buffer fills.
  [[nodiscard]] Status write_all(std::string_view data);
  [[nodiscard]] Status flush();

  bool is_tls() const;
  // The wait of each later read, write and handshake.
  void set_timeout(IoTimeout timeout);
  // Sends close_notify when in TLS (best effort) and closes the socket. Also done by the destructor.
  void close();

  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) noexcept;
  ~TlsStream();

  struct Impl;

 private:
  explicit TlsStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindlex
