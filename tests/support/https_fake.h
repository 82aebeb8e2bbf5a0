#pragma once
// A scripted HTTPS server on 127.0.0.1 for clients of HTTP endpoints (token endpoint, updater).
// It makes its own certificate (SAN IP:127.0.0.1 only), answers one scripted reply per connection and
// records every request.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brindlex::testing {

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // The Content-Length sent instead of the body's size (a longer one makes a truncated answer);
  // none with send_length false ends the body by closing the connection.
  std::optional<std::size_t> declared_length = std::nullopt;
  bool send_length = true;
};

struct RecordedRequest {
  std::string method;
  std::string target;
  std::string headers;  // the header block as received
  std::string body;
};

class HttpsFake {
 public:
  // Replies are used in order, one per connection; later connections get status 500.
  explicit HttpsFake(std::vector<FakeReply> replies);
  ~HttpsFake();
  HttpsFake(const HttpsFake&) = delete;
  HttpsFake& operator=(const HttpsFake&) = delete;

  uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/token") const;
  // The PEM file of the server's self-signed certificate.
  const std::filesystem::path& cert_file() const { return cert_file_; }
  // Points SSL_CERT_FILE at the certificate, so clients that honour it trust this server.
  void trust() const;
  std::vector<RecordedRequest> requests() const;

 private:
  void serve();

  std::vector<FakeReply> replies_;
  std::filesystem::path dir_;
  std::filesystem::path cert_file_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

}  // namespace brindlex::testing
