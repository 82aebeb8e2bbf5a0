/*
 * Connects to a server over TCP, optionally turns the connection into a client TLS session, and
 * moves bytes both ways through small buffers. A stream works through its Impl, which owns the
 * socket and the SSL object; whether ssl is null decides if bytes take the plain or the encrypted
 * route. The socket is non-blocking: an operation is tried first and poll waits only when it
 * cannot go on. Written bytes can stay in out until flush, so flush before waiting for an answer.
 * start_tls flushes out, drops in, then handshakes, and a failed handshake closes the connection.
 */
#include "mail/tls/tls_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace brindlex {

namespace {

// A TLS record carries at most 16 KiB of data, so 64 KiB holds three full records with their
// overhead, or many small ones.
constexpr std::size_t TLS_READ_AHEAD_BYTES = 64 * 1024;
constexpr const char* HANDSHAKE_INTERRUPTED = "the handshake process was interrupted";

std::string system_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text (possibly not in buf).
  const char* s = strerror_r(err, buf, sizeof buf);
  // s may point into buf, which ends with this call, so the text is copied into the returned
  // string.
  return s;
}

// The first queued OpenSSL error, as its reason text; empty when the queue is empty.
std::string take_openssl_error() {
  unsigned long e = ERR_get_error();
  std::string out;
  if (e != 0) {
    const char* reason = ERR_reason_error_string(e);
    if (reason) {
      out = reason;
    } else {
      char buf[256];
      ERR_error_string_n(e, buf, sizeof buf);
      out = buf;
    }
  }
  // The rest of the queue goes too: SSL_get_error looks at this thread's queue, and a leftover
  // entry could make a later call look failed.
  ERR_clear_error();
  return out;
}

bool is_ip_literal(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

// poll takes a negative value as "no limit" but returns at once on 0, so NO_TIMEOUT has to become
// -1; 60 s becomes 60000.
int poll_ms(IoTimeout t) { return t.count() <= 0 ? -1 : static_cast<int>(t.count()); }

// Waits until fd is ready for `events`. Gives false with errno set on time-out or failure.
bool wait_fd(int fd, short events, IoTimeout timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = ::poll(&p, 1, poll_ms(timeout));
    // An error or hang-up on the socket also counts as ready; the caller's next socket call then
    // reports what happened.
    if (r > 0) return true;
    if (r == 0) {
      // poll leaves errno alone on a time-out, yet callers build their message from errno.
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

// OpenSSL writes to the socket with write(2); a peer that has gone away would raise SIGPIPE and end
// the process. Block it on this thread for the duration of a write and swallow a pending one.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Remembers a SIGPIPE that was waiting before the write, so the destructor does not swallow a
    // signal this write did not cause.
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &set_, &old_) == 0;
  }
  ~SigpipeGuard() {
    if (!blocked_) return;
    if (!already_pending_) {
      timespec zero{0, 0};
      // With a zero time-out this only collects what is pending. It has to run before the old mask
      // returns, or the signal would be delivered at that moment.
      while (sigtimedwait(&set_, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t set_{};
  sigset_t old_{};
  bool already_pending_ = false;
  bool blocked_ = false;
};

}  // namespace

// Owns the SSL_CTX. Copies of a TlsContext and the streams started with it share this object, and
// the last one to go frees it.
struct TlsContext::Impl {
  SSL_CTX* ctx = nullptr;
  ~Impl() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

Result<TlsContext> TlsContext::create() {
  ERR_clear_error();
  auto impl = std::make_shared<Impl>();
  impl->ctx = SSL_CTX_new(TLS_client_method());
  if (!impl->ctx) return fail(take_openssl_error());
  if (SSL_CTX_set_min_proto_version(impl->ctx, TLS1_2_VERSION) != 1) return fail(take_openssl_error());
  // Missing system trust files are not an error here: verification then fails at the handshake.
  SSL_CTX_set_default_verify_paths(impl->ctx);
  ERR_clear_error();
  // With no callback OpenSSL's own verdict stands, and a certificate that does not verify ends the
  // handshake.
  SSL_CTX_set_verify(impl->ctx, SSL_VERIFY_PEER, nullptr);
  // A peer that closes without close_notify reads as the end of the stream, not as an error.
  SSL_CTX_set_options(impl->ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
  // Partial writes let SSL_write_ex return after part of the data, which send_bytes handles by
  // advancing; the other mode lets a retry pass the same bytes from another address.
  SSL_CTX_set_mode(impl->ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Records are read from the socket as many as have come, not each in two calls (its header, then
  // the rest): a server may send a big message in records of a few kilobytes.
  SSL_CTX_set_read_ahead(impl->ctx, 1);
  SSL_CTX_set_default_read_buffer_len(impl->ctx, TLS_READ_AHEAD_BYTES);
  TlsContext c;
  c.impl = std::move(impl);
  return c;
}

// The state behind one stream. fd is -1 once closed, and a non-null ssl means a TLS session was
// begun on that fd.
struct TlsStream::Impl {
  int fd = -1;
  SSL* ssl = nullptr;
  std::shared_ptr<TlsContext::Impl> ctx;
  IoTimeout timeout{0};
  std::string in;      // received, not yet handed out: in[in_pos..]
  std::size_t in_pos = 0;
  // Never holds more than TLS_BUFFER_SIZE bytes; write_all keeps to that.
  std::string out;     // waiting for flush

  ~Impl() { shutdown(); }

  // Can run more than once, since ssl and fd are reset as they are released. Bytes still waiting
  // in out are not sent, so flush first if they matter.
  void shutdown() {
    if (ssl) {
      if (fd >= 0) {
        SigpipeGuard g;
        SSL_shutdown(ssl);  // one non-blocking attempt to send close_notify
      }
      // SSL_set_fd does not hand the socket over, so freeing ssl leaves fd open and it is closed
      // separately below.
      SSL_free(ssl);
      ssl = nullptr;
    }
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
    ERR_clear_error();
  }

  // Waits as SSL asked; false (errno set) on time-out or poll failure.
  bool wait_ssl(int err) {
    // The direction follows what OpenSSL asked for, not the call being made: a TLS read may need
    // to write first, and a write may need to read.
    return wait_fd(fd, err == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, timeout);
  }

  // Picks the most specific text there is: OpenSSL's queue, then errno for a system call failure,
  // then the fixed text. errno comes in as an argument because the calls in between may change it.
  std::string ssl_failure(int err, int saved_errno) {
    std::string e = take_openssl_error();
    if (!e.empty()) return e;
    if (err == SSL_ERROR_SYSCALL && saved_errno != 0) return system_error_text(saved_errno);
    return HANDSHAKE_INTERRUPTED;
  }

  Status handshake(TlsContext::Impl& c, const std::string& host) {
    ERR_clear_error();
    ssl = SSL_new(c.ctx);
    if (!ssl) return fail(take_openssl_error());
    SSL_set_fd(ssl, fd);
    if (is_ip_literal(host)) {
      X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
      // The certificate must then list this very address; no server name is sent.
      if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) return fail(take_openssl_error());
    } else {
      // Server name indication is for host names only (RFC 6066, 3).
      if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) return fail(take_openssl_error());
      // Without this only the chain would be checked, and a valid certificate for some other host
      // would be accepted.
      if (SSL_set1_host(ssl, host.c_str()) != 1) return fail(take_openssl_error());
    }
    SigpipeGuard g;
    for (;;) {
      // SSL_ERROR_SYSCALL can come without errno being set; clearing it keeps an old value out of
      // the message.
      errno = 0;
      int r = SSL_connect(ssl);
      if (r == 1) return {};
      int err = SSL_get_error(ssl, r);
      int saved = errno;
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        if (!wait_ssl(err)) return fail(system_error_text(errno));
        continue;
      }
      // Looked at before the error queue because it says why the certificate was refused. It stays
      // X509_V_OK for failures of another kind, which go on to ssl_failure.
      long verify = SSL_get_verify_result(ssl);
      if (verify != X509_V_OK) {
        ERR_clear_error();
        return fail(std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify));
      }
      return fail(ssl_failure(err, saved));
    }
  }

  // Reads fresh bytes from the connection into `in`; 0 at end of stream.
  Result<std::size_t> fill() {
    // Starting again at the front once all is handed out keeps the buffer from growing over a long
    // session.
    if (in_pos == in.size()) {
      in.clear();
      in_pos = 0;
    }
    char buf[TLS_BUFFER_SIZE];
    auto got = receive(buf, sizeof buf);
    if (got && *got > 0) in.append(buf, *got);
    return got;
  }

  // Reads fresh bytes from the connection straight into dst; 0 at end of stream.
  Result<std::size_t> receive(char* dst, std::size_t size) {
    if (ssl) {
      for (;;) {
        std::size_t got = 0;
        errno = 0;
        ERR_clear_error();
        int r = SSL_read_ex(ssl, dst, size, &got);
        if (r == 1) return got;
        int err = SSL_get_error(ssl, r);
        int saved = errno;
        // The peer sent close_notify, which is the orderly end of the stream.
        if (err == SSL_ERROR_ZERO_RETURN) return std::size_t{0};
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          if (!wait_ssl(err)) return fail(system_error_text(errno));
          continue;
        }
        // No errno and no queued error means that the connection just ended, so it reads as end of
        // stream too.
        if (err == SSL_ERROR_SYSCALL && saved == 0 && ERR_peek_error() == 0) return std::size_t{0};
        return fail(ssl_failure(err, saved));
      }
    }
    for (;;) {
      ssize_t r = ::recv(fd, dst, size, 0);
      if (r > 0) return static_cast<std::size_t>(r);
      if (r == 0) return std::size_t{0};
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait_fd(fd, POLLIN, timeout)) return fail(system_error_text(errno));
        continue;
      }
      return fail(system_error_text(errno));
    }
  }

  Status send_bytes(std::string_view data) {
    SigpipeGuard g;
    while (!data.empty()) {
      if (ssl) {
        std::size_t put = 0;
        errno = 0;
        ERR_clear_error();
        // After a "want" result OpenSSL expects the same bytes again; data only moves forward on
        // success, so the retry meets that.
        int r = SSL_write_ex(ssl, data.data(), data.size(), &put);
        if (r == 1) {
          data.remove_prefix(put);
          continue;
        }
        int err = SSL_get_error(ssl, r);
        int saved = errno;
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
          if (!wait_ssl(err)) return fail(system_error_text(errno));
          continue;
        }
        // A write has no end of stream to report, so a system call failure without errno is given
        // as EPIPE.
        return fail(ssl_failure(err, saved != 0 ? saved : EPIPE));
      }
      ssize_t r = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (r >= 0) {
        data.remove_prefix(static_cast<std::size_t>(r));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait_fd(fd, POLLOUT, timeout)) return fail(system_error_text(errno));
        continue;
      }
      return fail(system_error_text(errno));
    }
    return {};
  }
};

namespace {

// Gives a connected, non-blocking socket that the caller must close. The timeout applies to each
// address, so two silent ones at 60 s take up to 120 s.
Result<int> tcp_connect(const std::string& host, uint16_t port, IoTimeout timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int g = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (g != 0) {
    if (g == EAI_SYSTEM) return fail(system_error_text(errno));
    return fail(gai_strerror(g));
  }
  std::string last = "no address found";
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      last = system_error_text(errno);
      continue;
    }
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      if (wait_fd(fd, POLLOUT, timeout)) {
        int soerr = 0;
        socklen_t len = sizeof soerr;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
        // Writable only means the attempt has finished; SO_ERROR tells whether it worked.
        if (soerr == 0) {
          r = 0;
        } else {
          // Put into errno so that the common failure line below reports it; on a time-out wait_fd
          // has already set ETIMEDOUT there.
          errno = soerr;
        }
      }
    }
    if (r == 0) {
      // Small writes are already gathered in out, so a flushed command should leave at once rather
      // than be delayed by TCP.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::freeaddrinfo(found);
      return fd;
    }
    // Taken before close, which may change errno. Only the last address's error reaches the
    // caller.
    last = system_error_text(errno);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return fail(last);
}

}  // namespace

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl. A moved-from stream has
// a null impl_, hence the checks in the methods below.
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

Result<TlsStream> TlsStream::connect_plain(const std::string& host, uint16_t port, IoTimeout timeout) {
  auto fd = tcp_connect(host, port, timeout);
  if (!fd) return fail(fd.error());
  auto impl = std::make_unique<Impl>();
  impl->fd = *fd;
  impl->timeout = timeout;
  return TlsStream(std::move(impl));
}

Result<TlsStream> TlsStream::connect(const TlsContext& context, const std::string& host, uint16_t port,
                                     IoTimeout timeout) {
  auto s = connect_plain(host, port, timeout);
  if (!s) return s;
  auto st = s->start_tls(context, host);
  if (!st) return fail(st.error());
  return s;
}

Result<TlsStream> TlsStream::connect(const std::string& host, uint16_t port, IoTimeout timeout) {
  auto ctx = TlsContext::create();
  if (!ctx) return fail(ctx.error());
  // The local context may go afterwards: start_tls stores a shared pointer to it in the stream.
  return connect(*ctx, host, port, timeout);
}

Status TlsStream::start_tls(const TlsContext& context, const std::string& host) {
  if (!impl_ || impl_->fd < 0) return fail(system_error_text(ENOTCONN));
  if (impl_->ssl) return fail("TLS is already active");
  // Pending bytes were written as plain text and must leave before the handshake; later they would
  // go out encrypted.
  if (auto f = flush(); !f) return f;
  impl_->in.clear();
  impl_->in_pos = 0;
  impl_->ctx = context.impl;
  auto st = impl_->handshake(*context.impl, host);
  if (!st) {
    // Closing here means the stream cannot carry on in plain text after a failed handshake; later
    // reads and writes fail with ENOTCONN.
    impl_->shutdown();
    return st;
  }
  return {};
}

Status TlsStream::start_tls(const std::string& host) {
  auto ctx = TlsContext::create();
  if (!ctx) return fail(ctx.error());
  return start_tls(*ctx, host);
}

Result<std::size_t> TlsStream::read_some(char* data, std::size_t size) {
  if (!impl_ || impl_->fd < 0) return fail(system_error_text(ENOTCONN));
  // This 0 is not the end of the stream; 0 has that meaning only when size is above zero.
  if (size == 0) return std::size_t{0};
  // Nothing held back: the bytes go straight to the caller, not through `in` (a big fetch is
  // megabytes of them).
  if (impl_->in_pos == impl_->in.size()) return impl_->receive(data, size);
  // Held bytes are returned without waiting for more: with 100 held and 8192 asked for, the caller
  // gets 100.
  std::size_t n = std::min(size, impl_->in.size() - impl_->in_pos);
  std::memcpy(data, impl_->in.data() + impl_->in_pos, n);
  impl_->in_pos += n;
  return n;
}

Result<std::string> TlsStream::read_line(std::size_t max_size) {
  if (!impl_ || impl_->fd < 0) return fail(system_error_text(ENOTCONN));
  std::string line;
  for (;;) {
    std::string_view avail(impl_->in.data() + impl_->in_pos, impl_->in.size() - impl_->in_pos);
    auto lf = avail.find('\n');
    std::size_t take = lf == std::string_view::npos ? avail.size() : lf + 1;
    // The LF counts: with max_size 10, nine characters and LF pass, ten and LF fail. Pieces taken
    // in earlier rounds are gone after a failure, so the stream is then in mid-line.
    if (line.size() + take > max_size) return fail("line too long");
    line.append(avail.substr(0, take));
    impl_->in_pos += take;
    if (lf != std::string_view::npos) return line;
    auto got = impl_->fill();
    if (!got) return fail(got.error());
    if (*got == 0) return line;
  }
}

Status TlsStream::write_all(std::string_view data) {
  if (!impl_ || impl_->fd < 0) return fail(system_error_text(ENOTCONN));
  // With 8000 bytes waiting, 192 more still fit (8192); 193 would force a flush first.
  if (impl_->out.size() + data.size() <= TLS_BUFFER_SIZE) {
    impl_->out.append(data);
    return {};
  }
  if (auto f = flush(); !f) return f;
  // Large data skips the buffer, and going after the flush keeps the order: 20000 bytes leave as
  // 8192, 8192 and 3616.
  if (data.size() >= TLS_BUFFER_SIZE) {
    while (!data.empty()) {
      auto chunk = data.substr(0, TLS_BUFFER_SIZE);
      if (auto s = impl_->send_bytes(chunk); !s) return s;
      data.remove_prefix(chunk.size());
    }
    return {};
  }
  impl_->out.append(data);
  return {};
}

Status TlsStream::flush() {
  if (!impl_ || impl_->fd < 0) return fail(system_error_text(ENOTCONN));
  if (impl_->out.empty()) return {};
  std::string pending;
  // out is emptied before sending, so a failed flush does not leave bytes to be sent twice.
  pending.swap(impl_->out);
  return impl_->send_bytes(pending);
}

void TlsStream::set_timeout(IoTimeout timeout) { impl_->timeout = timeout; }

bool TlsStream::is_tls() const { return impl_ && impl_->ssl != nullptr; }

void TlsStream::close() {
  if (impl_) impl_->shutdown();
}

}  // namespace brindlex
