/*
 * Drives TlsStream against a scripted server in the same process, over real loopback connections.
 * Each script lists what the server sends (S) and what it expects from the client (C), so the
 * client calls must follow the script's order, and written data is flushed before the answer to it
 * is read. Tests that play a script through compare server.finish() with an empty problem list;
 * the time-out and host name tests ignore its result.
 */
#include "mail/tls/tls_stream.h"

#include <gtest/gtest.h>

#include "support/fake_tls_server.h"

namespace brindlex {
namespace {

using namespace brindlex::testing;
using Problems = std::vector<std::string>;

// Sends 100000 bytes one way and 50000 the other. Both exceed the 16384 bytes a TLS record can
// hold, so neither transfer fits in a single record.
TEST(TlsStream, LinesAndLargeTransfersBothWays) {
  std::string big(100000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 97) big[i] = '\n';
  std::string upload(50000, 'u');
  FakeTlsServer server(Script{{S, "220 hello"}, {C, "first"}, {S, big}, client_bytes(upload), {S, "done"}});
  auto s = TlsStream::connect("localhost", server.port());
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_TRUE(s->is_tls());
  EXPECT_EQ(s->read_line(), "220 hello\r\n");
  ASSERT_TRUE(s->write_all("first\r\n").has_value());
  ASSERT_TRUE(s->flush().has_value());
  std::string got;
  // The extra two bytes are the CRLF the server puts after each S text, as the greeting above
  // shows.
  while (got.size() < big.size() + 2) {
    char buf[3000];
    auto n = s->read_some(buf, sizeof buf);
    ASSERT_TRUE(n.has_value()) << n.error();
    // Zero means end of stream; without this check a connection closed early would keep the loop
    // running forever.
    ASSERT_GT(*n, 0u);
    got.append(buf, *n);
  }
  EXPECT_EQ(got, big + "\r\n");
  ASSERT_TRUE(s->write_all(upload).has_value());
  ASSERT_TRUE(s->flush().has_value());
  EXPECT_EQ(s->read_line(), "done\r\n");
  s->close();
  EXPECT_EQ(server.finish(), Problems{});
}

// Bytes held back by a line read come first, then what is read from the connection straight into the
// caller's buffer, in order, whatever size the caller asks for.
TEST(TlsStream, BytesAfterALineComeInOrderForEveryReadSize) {
  std::string payload(200000, 'p');
  // 7919 leaves 15 when divided by 26, so the letters run a, p, e, t and so on through all 26
  // before repeating. Lost or swapped bytes then show up, which a run of equal letters would hide.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + (i * 7919) % 26);
  for (std::size_t size : {std::size_t{1}, std::size_t{3000}, TLS_BUFFER_SIZE, std::size_t{70000}}) {
    // The line and the payload are one script step, so reading the line can already pull in the
    // start of the payload.
    FakeTlsServer server(Script{{S, "* first line\r\n" + payload}, {C, "next"}, {S, "done"}});
    auto s = TlsStream::connect("localhost", server.port());
    ASSERT_TRUE(s.has_value()) << s.error();
    EXPECT_EQ(s->read_line(), "* first line\r\n") << size;
    std::string got;
    std::vector<char> buf(size);
    while (got.size() < payload.size() + 2) {
      // Asks for no more than what is still expected: at 70000 per read, with 140000 bytes already
      // in, the request is for 60002.
      auto n = s->read_some(buf.data(), std::min(size, payload.size() + 2 - got.size()));
      ASSERT_TRUE(n.has_value()) << n.error();
      ASSERT_GT(*n, 0u) << size;
      got.append(buf.data(), *n);
    }
    EXPECT_TRUE(got == payload + "\r\n") << "read " << size << " bytes at a time";
    ASSERT_TRUE(s->write_all("next\r\n").has_value());
    ASSERT_TRUE(s->flush().has_value());
    EXPECT_EQ(s->read_line(), "done\r\n") << size;
    s->close();
    EXPECT_EQ(server.finish(), Problems{}) << size;
  }
}

// The end of the stream is a value, not an error: read_line() gives an empty text and read_some()
// gives 0.
TEST(TlsStream, EndOfStreamGivesWhatArrived) {
  FakeTlsServer server(Script{{S, "line\r\nsecond"}, close_connection()});
  auto s = TlsStream::connect("127.0.0.1", server.port());
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->read_line(), "line\r\n");
  EXPECT_EQ(s->read_line(), "second\r\n");
  EXPECT_EQ(s->read_line(), "");
  char c;
  EXPECT_EQ(s->read_some(&c, 1), 0u);
}

TEST(TlsStream, StartTlsOnAPlainConnection) {
  FakeTlsServer server(Script{{S, "220 plain greeting"},
                              {C, "STARTTLS"},
                              {S, "220 go ahead"},
                              start_tls(),
                              {C, "EHLO secure"},
                              {S, "250 ok"}},
                       {.plain_start = true});
  auto s = TlsStream::connect_plain("127.0.0.1", server.port(), std::chrono::seconds(60));
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_FALSE(s->is_tls());
  EXPECT_EQ(s->read_line(), "220 plain greeting\r\n");
  ASSERT_TRUE(s->write_all("STARTTLS\r\n").has_value());
  ASSERT_TRUE(s->flush().has_value());
  // This answer has to be read in plain text before start_tls(), because the next bytes from the
  // server belong to the handshake.
  EXPECT_EQ(s->read_line(), "220 go ahead\r\n");
  auto st = s->start_tls("127.0.0.1");
  ASSERT_TRUE(st.has_value()) << st.error();
  EXPECT_TRUE(s->is_tls());
  ASSERT_TRUE(s->write_all("EHLO secure\r\n").has_value());
  ASSERT_TRUE(s->flush().has_value());
  EXPECT_EQ(s->read_line(), "250 ok\r\n");
  s->close();
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(TlsStream, ReadTimeOutIsAnError) {
  // The server waits for a line that the client never writes, so nothing follows the greeting and
  // the second read runs into the 100 ms limit.
  FakeTlsServer server(Script{{S, "220 then silence"}, {C, "never sent"}});
  auto s = TlsStream::connect("127.0.0.1", server.port(), std::chrono::milliseconds(100));
  ASSERT_TRUE(s.has_value()) << s.error();
  EXPECT_EQ(s->read_line(), "220 then silence\r\n");
  auto r = s->read_line();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Connection timed out");
  s->close();
  (void)server.finish();
}

TEST(TlsStream, HostNameMustMatchTheCertificate) {
  // The certificate names localhost and 127.0.0.1 only.
  for (const char* host : {"mail.example.com", "127.0.0.2"}) {
    FakeTlsServer server(Script{start_tls()}, {.plain_start = true});
    auto s = TlsStream::connect_plain("127.0.0.1", server.port());
    ASSERT_TRUE(s.has_value()) << s.error();
    auto st = s->start_tls(host);
    ASSERT_FALSE(st.has_value()) << host;
    EXPECT_TRUE(st.error().starts_with("certificate verify failed: ")) << st.error();
    // OpenSSL words it differently for a host name and for an IP address, but both texts contain
    // this word.
    EXPECT_NE(st.error().find("mismatch"), std::string::npos) << st.error();
    (void)server.finish();
  }
}

}  // namespace
}  // namespace brindlex
