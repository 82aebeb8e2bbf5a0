#pragma once
// A scripted server on 127.0.0.1 for protocol clients (IMAP, SMTP). The script reads as a transcript:
//
//   FakeTlsServer server({{S, "* OK ready"},
//                         {C, "a1 LOGIN \"u\" \"p\""},
//                         {S, "a1 OK done"}});
//   ... point the client at server.port() on host 127.0.0.1 or localhost ...
//   EXPECT_EQ(server.finish(), std::vector<std::string>{});   // no mismatch, nothing unexpected
//
// {S, text}: the server sends text + CR LF (text may itself hold CR LF, e.g. a literal's bytes).
// {C, text}: the server reads one line and expects text (without its CR LF).
// client_bytes(b): the server reads exactly b.size() bytes and expects them (literal data, DATA).
// close_connection(): the server drops the connection at once (without close_notify).
// start_tls(): the server runs the TLS handshake on the plain connection (after STARTTLS).
//
// The server speaks TLS from the first byte unless Options::plain_start is set. Its certificate is
// issued for localhost and 127.0.0.1 by a test CA: the harness's ($BRINDLEX_TEST_CERT / _KEY, trusted
// through SSL_CERT_FILE) when set, else one made in memory whose CA file is put into SSL_CERT_FILE.
// A mismatch ends the connection, so the client sees the connection close.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace brindlex::testing {

enum class Side { Server, Client, ClientBytes, Close, StartTls, ClientUntil, Flood, Stall, Pause };

struct Step {
  Side side;
  std::string text;
  std::size_t count = 0;  // Flood: bytes to send; Pause: milliseconds
};

inline constexpr Side S = Side::Server;
inline constexpr Side C = Side::Client;
inline Step client_bytes(std::string bytes) { return {Side::ClientBytes, std::move(bytes)}; }
inline Step close_connection() { return {Side::Close, {}}; }
inline Step start_tls() { return {Side::StartTls, {}}; }
// The server reads lines (all kept in client_lines()) up to and including one equal to text (SMTP DATA).
inline Step client_until(std::string line) { return {Side::ClientUntil, std::move(line)}; }

// The server sends text over and over (no CR LF added) until `bytes` went out or the client dropped
// the connection; a client that drops it part way is expected (a hostile peer's flood).
inline Step flood(std::string text, std::size_t bytes) { return {Side::Flood, std::move(text), bytes}; }
// The server sends nothing and waits (up to a minute) for the client to close the connection.
inline Step stall() { return {Side::Stall, {}}; }
// The server waits `ms` milliseconds before its next step (a slow server).
inline Step pause_ms(std::size_t ms) { return {Side::Pause, {}, ms}; }

using Script = std::vector<Step>;

class FakeTlsServer {
 public:
  struct Options {
    bool plain_start = false;  // plain text until a start_tls() step
  };

  // One script for the first connection.
  explicit FakeTlsServer(Script script);
  FakeTlsServer(Script script, Options options);
  // One script per connection, in order of arrival.
  FakeTlsServer(std::vector<Script> connections, Options options);
  ~FakeTlsServer();
  FakeTlsServer(const FakeTlsServer&) = delete;
  FakeTlsServer& operator=(const FakeTlsServer&) = delete;

  uint16_t port() const;
  // Waits until every script has run and each client has closed its connection; gives one text per
  // problem: a client line that differs from the script, a script step not reached, or a line the
  // client sent after the script ended.
  std::vector<std::string> finish();
  // Every line the clients sent (without CR LF), in order.
  std::vector<std::string> client_lines();

  // The CA file that clients must trust (also in SSL_CERT_FILE).
  static std::string ca_file();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace brindlex::testing
