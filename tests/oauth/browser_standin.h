#pragma once
// A scripted stand-in for the user's browser: the launcher of the sign-in flow. It records the
// authorization URL and then, on its own thread, does what the script says against the loopback
// listener named by the URL's redirect_uri.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "oauth/oauth.h"

namespace brindlex::testing {

inline int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') out.push_back(' ');
    else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 && hex_digit(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2])));
      i += 2;
    } else out.push_back(s[i]);
  }
  return out;
}

// The query of a URL as (name, value) pairs in order, decoded.
inline std::vector<std::pair<std::string, std::string>> query_pairs(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t q = url.find('?');
  if (q == std::string::npos) return out;
  std::string_view rest(url);
  rest.remove_prefix(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    size_t eq = pair.find('=');
    out.emplace_back(percent_decode(pair.substr(0, eq)),
                     eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}

inline std::string query_value(const std::string& url, const std::string& name) {
  for (auto& [k, v] : query_pairs(url))
    if (k == name) return v;
  return {};
}

// One connection to 127.0.0.1:port; -1 when it cannot be made.
inline int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

inline void send_all(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

inline uint16_t redirect_port(const std::string& auth_url) {
  std::string redirect = query_value(auth_url, "redirect_uri");
  return static_cast<uint16_t>(std::stoi(redirect.substr(redirect.rfind(':') + 1)));
}

// The script gets the authorization URL and the listener's port and returns what the browser
// received on its connections (answers joined in order).
using BrowserScript = std::function<std::string(const std::string& auth_url, uint16_t port)>;

class BrowserStandIn {
 public:
  explicit BrowserStandIn(BrowserScript script) : script_(std::move(script)) {}
  ~BrowserStandIn() {
    if (worker_.joinable()) worker_.join();
  }

  BrowserLauncher launcher() {
    return [this](const std::string& url) -> Status {
      {
        std::lock_guard lock(m_);
        url_ = url;
        ++launches_;
      }
      worker_ = std::thread([this, url] {
        std::string got = script_(url, redirect_port(url));
        std::lock_guard lock(m_);
        received_ = std::move(got);
      });
      return {};
    };
  }

  // Waits for the script to finish.
  void join() {
    if (worker_.joinable()) worker_.join();
  }
  std::string url() const {
    std::lock_guard lock(m_);
    return url_;
  }
  std::string received() {
    join();
    std::lock_guard lock(m_);
    return received_;
  }
  int launches() const {
    std::lock_guard lock(m_);
    return launches_;
  }

 private:
  BrowserScript script_;
  mutable std::mutex m_;
  std::string url_;
  std::string received_;
  int launches_ = 0;
  std::thread worker_;
};

// A browser that follows the redirect: GET /?<query> with the given query built from the URL.
inline BrowserScript redirect_with(std::function<std::string(const std::string& auth_url)> query) {
  return [query](const std::string& url, uint16_t port) {
    int fd = connect_loopback(port);
    if (fd < 0) return std::string("no connection");
    send_all(fd, "GET /?" + query(url) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nUser-Agent: stand-in\r\n\r\n");
    std::string answer = read_all(fd);
    ::close(fd);
    return answer;
  };
}

}  // namespace brindlex::testing
