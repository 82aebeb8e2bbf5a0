/*
 * Plays scripted conversations against a client over loopback, in TLS or in plain text that may
 * switch to TLS midway. The constructor loads the certificate, binds a port and starts one thread,
 * which accepts one connection per script in turn and walks through its steps. Mismatches don't
 * throw: they are gathered as texts under a mutex, next to the lines received, and end that
 * connection. Finishing joins the thread and hands back the problems, so the client must have
 * closed its connections by then or the wait lasts until a guard time runs out.
 */
#include "support/fake_tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

namespace brindlex::testing {

namespace {

// Guards against a hung test: no step waits longer than this for the other side.
constexpr int HANG_GUARD_MS = 15000;

// Makes control characters visible, so that a mismatch in line endings can be read in a problem
// text.
std::string shown(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (static_cast<unsigned char>(c) < 0x20)
      out += "\\x" + std::to_string(static_cast<unsigned char>(c));
    else
      out.push_back(c);
  }
  return out;
}

struct Credentials {
  std::string cert_file;
  std::string key_file;
  std::string ca_file;
};

// With a null issuer the certificate names itself as issuer, which together with its own key as
// issuer_key makes it self-signed; that is how the CA is made. The caller owns the result.
X509* make_cert(EVP_PKEY* key, EVP_PKEY* issuer_key, X509* issuer, const char* cn, bool ca, long serial) {
  X509* x = X509_new();
  // The version field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Starting an hour in the past tolerates small clock differences; the end lies two days ahead.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 2 * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
  auto add = [&](int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
  };
  if (ca) {
    add(NID_basic_constraints, "critical,CA:TRUE");
    add(NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add(NID_basic_constraints, "CA:FALSE");
    add(NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    add(NID_ext_key_usage, "serverAuth");
  }
  // Signing comes last because the signature covers all the fields and extensions set above.
  X509_sign(x, issuer_key, EVP_sha256());
  return x;
}

void write_pem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + path);
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

// The harness's certificate when the harness runs, else a CA and a certificate made once per process.
const Credentials& credentials() {
  static Credentials creds = [] {
    Credentials c;
    const char* cert = std::getenv("BRINDLEX_TEST_CERT");
    const char* key = std::getenv("BRINDLEX_TEST_KEY");
    const char* ca = std::getenv("BRINDLEX_TEST_CA");
    // All three variables must be set and non-empty; otherwise the whole set is generated, never a
    // mix of both sources.
    if (cert && key && ca && *cert && *key && *ca) {
      c = {cert, key, ca};
      return c;
    }
    char tmpl[] = "/tmp/brindlex-fake-tls.XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
    std::string dir = tmpl;
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* leaf_key = EVP_EC_gen("P-256");
    X509* ca_cert = make_cert(ca_key, ca_key, nullptr, "Brindlex Fake CA", true, 1);
    X509* leaf = make_cert(leaf_key, ca_key, ca_cert, "localhost", false, 2);
    c = {dir + "/server.pem", dir + "/server.key", dir + "/ca.pem"};
    write_pem(c.cert_file, leaf, nullptr);
    write_pem(c.key_file, nullptr, leaf_key);
    write_pem(c.ca_file, ca_cert, nullptr);
    X509_free(leaf);
    X509_free(ca_cert);
    EVP_PKEY_free(leaf_key);
    EVP_PKEY_free(ca_key);
    // Clients that use OpenSSL's default trust locations pick the CA up from here, provided they
    // load them after this point. The harness branch above leaves the variable as it is.
    setenv("SSL_CERT_FILE", c.ca_file.c_str(), 1);
    return c;
  }();
  return creds;
}

// Built on first use and shared by all servers in the process; it is never freed. Load failures
// throw from the static initialiser, so a later call tries again.
SSL_CTX* server_context() {
  static SSL_CTX* ctx = [] {
    const Credentials& c = credentials();
    SSL_CTX* x = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_chain_file(x, c.cert_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(x, c.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("fake server: cannot load certificate");
    return x;
  }();
  return ctx;
}

// Owns the accepted socket and, once TLS has started, its SSL object. Reads go through in_, which
// may hold more than the caller asked for; the surplus waits for the next read. Before start_tls()
// the same methods work on the bare socket.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  ~Connection() {
    if (ssl_) SSL_free(ssl_);
    ::close(fd_);
  }

  bool start_tls() {
    ssl_ = SSL_new(server_context());
    SSL_set_fd(ssl_, fd_);
    // Without this wait a client that connects and stays silent would block SSL_accept with no
    // time limit.
    if (!wait_readable()) return false;
    bool ok = SSL_accept(ssl_) == 1;
    ERR_clear_error();
    // Plain bytes that arrived before the handshake are dropped, so they can't be mistaken for
    // lines sent under TLS.
    if (ok) in_.clear();
    return ok;
  }

  bool send(std::string_view data) {
    // One write may take only part of the data, so the loop drops what went out and sends the
    // rest.
    while (!data.empty()) {
      long n = ssl_ ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                    : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        ERR_clear_error();
        return false;
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // One line without its CR LF; nothing at end of stream or after the guard time.
  std::optional<std::string> read_line(bool* eof = nullptr) {
    for (;;) {
      auto lf = in_.find('\n');
      if (lf != std::string::npos) {
        std::string line = in_.substr(0, lf);
        in_.erase(0, lf + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (!fill(eof)) {
        // The stream ended, or the guard time passed, in the middle of a line: the fragment is
        // given out once as a line, and the next call starts with an empty buffer.
        if (!in_.empty()) {
          std::string rest;
          rest.swap(in_);
          return rest;
        }
        return std::nullopt;
      }
    }
  }

  // True when the client closed within `ms` (what it sent meanwhile is dropped).
  bool wait_close(int ms) {
    // Polls in slices of 50 ms so that the deadline is checked even when the client sends nothing.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      bool eof = false;
      if (!fill(&eof)) return true;
      in_.clear();
    }
    return false;
  }

  // Reads until n bytes are buffered and leaves any beyond them for the next read. If the stream
  // ends early the result is empty and the bytes so far stay in in_.
  std::optional<std::string> read_exact(std::size_t n) {
    while (in_.size() < n)
      if (!fill(nullptr)) return std::nullopt;
    std::string out = in_.substr(0, n);
    in_.erase(0, n);
    return out;
  }

 private:
  bool wait_readable() {
    // OpenSSL may already hold decrypted bytes that poll can't see on the socket; polling alone
    // would then wait for data that has already come.
    if (ssl_ && SSL_pending(ssl_) > 0) return true;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, HANG_GUARD_MS) > 0;
  }

  // Appends one chunk to in_. False means either the guard time or the end of the stream (or a
  // read error); only the latter sets *eof, which lets callers tell a silent client from a closed
  // one.
  bool fill(bool* eof) {
    if (!wait_readable()) return false;
    char buf[8192];
    long n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      ERR_clear_error();
      if (eof) *eof = true;
      return false;
    }
    in_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  SSL* ssl_ = nullptr;
  std::string in_;
};

}  // namespace

// State shared by the server thread and the test's thread. The mutex guards problems and lines;
// stopping is atomic; scripts, options, listen_fd and port are set before the thread starts and
// are only read by it.
struct FakeTlsServer::Impl {
  std::vector<Script> scripts;
  Options options;
  int listen_fd = -1;
  uint16_t port = 0;
  std::thread thread;
  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::vector<std::string> problems;
  std::vector<std::string> lines;
  bool finished = false;

  void problem(std::string p) {
    std::lock_guard lock(mutex);
    problems.push_back(std::move(p));
  }
  void received(const std::string& l) {
    std::lock_guard lock(mutex);
    lines.push_back(l);
  }

  // Polls in 20 ms slices to notice stopping soon. The flag is looked at only after an empty poll,
  // so a connection already waiting is still accepted after finish() was called. Gives -1 when
  // stopped or out of time.
  int accept_one() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HANG_GUARD_MS);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{listen_fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (stopping) return -1;
    }
    return -1;
  }

  // Returning early on a mismatch is what ends the connection: the caller's Connection then goes
  // out of scope. Step numbers in the problem texts count from 1, and the connection is named only
  // if there are several scripts.
  void run_script(std::size_t index, Connection& conn) {
    const Script& script = scripts[index];
    std::string where = scripts.size() > 1 ? "connection " + std::to_string(index + 1) + ", " : "";
    for (std::size_t i = 0; i < script.size(); ++i) {
      const Step& step = script[i];
      std::string at = where + "step " + std::to_string(i + 1);
      switch (step.side) {
        case Side::Server:
          if (!conn.send(step.text + "\r\n")) {
            problem(at + ": the client had gone before the server sent '" + shown(step.text) + "'");
            return;
          }
          break;
        case Side::Client: {
          auto line = conn.read_line();
          if (!line) {
            problem(at + ": the client closed instead of sending '" + shown(step.text) + "'");
            return;
          }
          // Recorded before the comparison, so a line that doesn't match is still in
          // client_lines().
          received(*line);
          if (*line != step.text) {
            problem(at + ": expected '" + shown(step.text) + "', got '" + shown(*line) + "'");
            return;
          }
          break;
        }
        case Side::ClientBytes: {
          auto bytes = conn.read_exact(step.text.size());
          if (!bytes) {
            problem(at + ": the client closed before sending " + std::to_string(step.text.size()) + " bytes");
            return;
          }
          received(*bytes);
          if (*bytes != step.text) {
            problem(at + ": expected bytes '" + shown(step.text) + "', got '" + shown(*bytes) + "'");
            return;
          }
          break;
        }
        case Side::ClientUntil: {
          for (;;) {
            auto line = conn.read_line();
            if (!line) {
              problem(at + ": the client closed before sending '" + shown(step.text) + "'");
              return;
            }
            received(*line);
            if (*line == step.text) break;
          }
          break;
        }
        case Side::Close:
          return;
        case Side::Flood: {
          std::string block;
          while (block.size() < 256 * 1024) block += step.text;
          // The block repeats the text up to at least 256 KiB to keep the number of writes low,
          // and the last write is cut to fit. A one-byte text with count 300000 goes out as 262144
          // and then 37856 bytes.
          std::size_t sent = 0;
          while (sent < step.count) {
            std::size_t n = std::min(block.size(), step.count - sent);
            if (!conn.send(std::string_view(block).substr(0, n))) return;  // the client dropped it: expected
            sent += n;
          }
          break;
        }
        case Side::Pause:
          std::this_thread::sleep_for(std::chrono::milliseconds(step.count));
          break;
        case Side::Stall:
          // Returning here skips the check after the script, since the client has either closed or
          // been reported.
          if (!conn.wait_close(60'000)) problem(at + ": the client kept waiting on a silent server");
          return;
        case Side::StartTls:
          if (!conn.start_tls()) {
            problem(at + ": TLS handshake failed");
            return;
          }
          break;
      }
    }
    // The script is over: whatever the client still sends is unexpected.
    for (;;) {
      bool eof = false;
      auto line = conn.read_line(&eof);
      if (!line) {
        // No end of stream was seen, so the read gave up on the guard time while the client was
        // still connected.
        if (!eof) problem(where + "the client kept the connection open after the script");
        return;
      }
      received(*line);
      problem(where + "after the script the client sent '" + shown(*line) + "'");
    }
  }

  void run() {
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      int fd = accept_one();
      if (fd < 0) {
        problem("connection " + std::to_string(i + 1) + " never came");
        return;
      }
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Lives for one pass of the loop, so each connection is closed before the next is accepted.
      // Clients are served strictly one after another.
      Connection conn(fd);
      if (!options.plain_start && !conn.start_tls()) {
        problem("connection " + std::to_string(i + 1) + ": TLS handshake failed");
        // A failed handshake uses up its script; the next connection gets the next one.
        continue;
      }
      run_script(i, conn);
    }
  }
};

FakeTlsServer::FakeTlsServer(Script script) : FakeTlsServer(std::vector<Script>{std::move(script)}, Options{}) {}
FakeTlsServer::FakeTlsServer(Script script, Options options)
    : FakeTlsServer(std::vector<Script>{std::move(script)}, options) {}

FakeTlsServer::FakeTlsServer(std::vector<Script> connections, Options options) : impl_(std::make_unique<Impl>()) {
  impl_->scripts = std::move(connections);
  impl_->options = options;
  (void)server_context();
  impl_->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reports, so servers in
  // parallel tests don't collide.
  addr.sin_port = 0;
  if (::bind(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl_->listen_fd, 8) != 0)
    throw std::runtime_error("fake server: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(impl_->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  impl_->port = ntohs(addr.sin_port);
  // Started last, because the thread reads the scripts, options and listening socket without a
  // lock.
  impl_->thread = std::thread([impl = impl_.get()] {
    // A client that drops the connection while the server still writes (a flood) must not end the
    // test process: SIGPIPE is for this thread only.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    impl->run();
  });
}

// Joins the thread before closing the listening socket, which the thread may still be polling.
FakeTlsServer::~FakeTlsServer() {
  (void)finish();
  if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
}

uint16_t FakeTlsServer::port() const { return impl_->port; }

// The flag only cuts short the wait for a connection; a running script is played to its end.
// Calling it again skips the join and returns the same problems.
std::vector<std::string> FakeTlsServer::finish() {
  impl_->stopping = true;
  if (impl_->thread.joinable()) impl_->thread.join();
  std::lock_guard lock(impl_->mutex);
  return impl_->problems;
}

// Returns a copy under the lock, so it may be called while a script is still running.
std::vector<std::string> FakeTlsServer::client_lines() {
  std::lock_guard lock(impl_->mutex);
  return impl_->lines;
}

std::string FakeTlsServer::ca_file() { return credentials().ca_file; }

}  // namespace brindlex::testing
