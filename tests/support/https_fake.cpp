/*
 * Answers HTTPS requests on a loopback port with canned replies and records each request it could
 * parse. The constructor writes a fresh self-signed certificate to a temporary directory, listens,
 * and starts a thread that serves one connection at a time, with one request on each. Replies are
 * handed out in order, and only to clients that sent a full header block. Tests point a client at
 * url(), after trust() has made the certificate the process's trust file, and then read
 * requests(). The destructor stops the thread and removes the directory.
 */
#include <pthread.h>
#include "support/https_fake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace brindlex::testing {
namespace {

// Passes the certificate as both issuer and subject, which fits a self-signed one. The public key
// must be set beforehand, because the key identifier "hash" is computed from it.
void add_ext(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("https_fake: bad extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A self-signed P-256 certificate for 127.0.0.1 that serves as its own trust anchor.
void make_cert(EVP_PKEY** key_out, X509** cert_out) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("https_fake: key generation failed");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  static std::atomic<long> serial{1};
  // Combines the process id with a counter, so that certificates with the same name get different
  // serials: process 1234 starts with 1234001, then 1234002.
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++ + static_cast<long>(::getpid()) * 1000);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Brindlex fake endpoint"),
                             -1, -1, 0);
  X509_set_issuer_name(cert, name);
  // The certificate is its own trust anchor, so it needs CA rights as well as the server's address
  // below.
  add_ext(cert, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_ext(cert, NID_subject_alt_name, "IP:127.0.0.1");
  add_ext(cert, NID_subject_key_identifier, "hash");
  if (!X509_sign(cert, key, EVP_sha256())) throw std::runtime_error("https_fake: signing failed");
  *key_out = key;
  *cert_out = cert;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

}  // namespace

HttpsFake::HttpsFake(std::vector<FakeReply> replies) : replies_(std::move(replies)) {
  // OpenSSL writes to sockets whose client gave up (alerts after a failed check).
  std::signal(SIGPIPE, SIG_IGN);
  // The six X characters are required by mkdtemp, which overwrites them in place with a unique
  // suffix.
  std::string templ = (std::filesystem::temp_directory_path() / "bx-https-fake-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("https_fake: mkdtemp failed");
  dir_ = templ;
  cert_file_ = dir_ / "cert.pem";

  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  make_cert(&key, &cert);
  FILE* f = std::fopen(cert_file_.c_str(), "w");
  if (!f) throw std::runtime_error("https_fake: cannot write certificate");
  PEM_write_X509(f, cert);
  std::fclose(f);

  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  // The context holds its own references to certificate and key, so the local ones can be
  // released.
  X509_free(cert);
  EVP_PKEY_free(key);
  ctx_ = ctx;

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("https_fake: cannot listen");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, since serve() uses ctx_ and listener_, which must be in place by then.
  thread_ = std::thread([this] { serve(); });
}

// The join must come before the socket and context are released, because the thread uses both. An
// idle thread notices stop_ within about 20 ms; a connection in progress is finished first.
HttpsFake::~HttpsFake() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
  // With an error code remove_all reports failure without throwing a filesystem error out of the
  // destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string HttpsFake::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Changes the environment of the whole process, so with several fakes the last call wins. It must
// run before the client loads its trust settings.
void HttpsFake::trust() const { ::setenv("SSL_CERT_FILE", cert_file_.c_str(), 1); }

std::vector<RecordedRequest> HttpsFake::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpsFake::serve() {
  // SIGPIPE raised by a write is directed at the writing thread: keep it pending here instead.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  size_t next = 0;
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Each read gives up after 5 seconds, so a silent client can't hold the only serving thread
    // for good.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      std::string in;
      char buf[4096];
      size_t header_end = std::string::npos;
      size_t want = 0;
      for (;;) {
        // The request is complete once the headers, their 4-byte blank-line terminator and the
        // announced body are in: 50 bytes of headers with a Content-Length of 10 need 64 bytes.
        // Without that header want stays 0.
        if (header_end != std::string::npos && in.size() >= header_end + 4 + want) break;
        int n = SSL_read(ssl, buf, sizeof buf);
        // A client that stops early still gets recorded with the partial body, provided its
        // headers were complete.
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
        if (header_end == std::string::npos && (header_end = in.find("\r\n\r\n")) != std::string::npos) {
          std::string head = in.substr(0, header_end);
          std::string lower = head;
          for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          // Searching the lower-case copy makes the match independent of case; both strings have
          // equal length, so the position also holds in head. The 17 skips the searched text
          // itself: CR LF and the 15 characters of "content-length:".
          if (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
            want = std::strtoul(head.c_str() + at + 17, nullptr, 10);
          }
        }
      }
      RecordedRequest req;
      if (header_end != std::string::npos) {
        std::string head = in.substr(0, header_end);
        size_t line_end = head.find("\r\n");
        std::string line = head.substr(0, line_end);
        size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
        // For "POST /v1 HTTP/1.1" the spaces are at 4 and 8, which gives the method "POST" and the
        // 3-character target "/v1".
        req.method = line.substr(0, sp1);
        req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        req.headers = line_end == std::string::npos ? "" : head.substr(line_end + 2);
        req.body = in.substr(header_end + 4);
      }
      // A client that gave up after the handshake (its own host check) sent no request at all.
      if (header_end == std::string::npos) {
        // Skipping here leaves next unchanged, so an abandoned connection uses up no scripted
        // reply; neither does a failed handshake.
        SSL_free(ssl);
        ::close(fd);
        continue;
      }
      {
        // Recorded before the reply goes out, so a client that has its answer will find its
        // request in requests().
        std::lock_guard lock(mutex_);
        requests_.push_back(req);
      }
      FakeReply reply = next < replies_.size() ? replies_[next] : FakeReply{500, "no reply scripted", "text/plain"};
      ++next;
      // A reply can leave out Content-Length or declare one that differs from the body, to test
      // how a client copes; by default the real size is used where the length is sent.
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                        "\r\nContent-Type: " + reply.content_type +
                        (reply.send_length ? "\r\nContent-Length: " +
                                                 std::to_string(reply.declared_length.value_or(reply.body.size()))
                                           : std::string()) +
                        "\r\nConnection: close\r\n\r\n" + reply.body;
      SSL_write(ssl, out.data(), static_cast<int>(out.size()));
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ::close(fd);
  }
}

}  // namespace brindlex::testing
