// The bridge's answer envelope: the value wrapped as it came, an error text made a JSON string.
#include "commands/bridge.h"

#include <gtest/gtest.h>

#include <string>

namespace brindlex {
namespace {

TEST(BridgeEnvelope, WrapsValuesAndErrors) {
  struct Case {
    Answer answer;
    std::string envelope;
  } cases[] = {
      {std::string("null"), "{\"ok\":true,\"value\":null}"},
      {std::string("{\"uid\":1,\"html\":\"\\\"\"}"), "{\"ok\":true,\"value\":{\"uid\":1,\"html\":\"\\\"\"}}"},
      {fail("メッセージが見つかりませんでした"), "{\"ok\":false,\"error\":\"メッセージが見つかりませんでした\"}"},
      // a server's bytes in an error text: never sent on as invalid UTF-8
      {fail("NO \"x\"\n\xff"), "{\"ok\":false,\"error\":\"NO \\\"x\\\"\\n\xEF\xBF\xBD\"}"},
  };
  for (auto& c : cases) EXPECT_EQ(bridge_envelope(c.answer), c.envelope);
}

// A large value with room to spare is wrapped inside its own buffer; one without is still wrapped whole.
TEST(BridgeEnvelope, ValueWithRoomIsNotCopied) {
  for (std::size_t room : {0, 32}) {
    std::string value = "\"" + std::string(1 << 20, 'x') + "\"";
    value.shrink_to_fit();
    value.reserve(value.size() + room);
    const std::string expected = "{\"ok\":true,\"value\":" + value + "}";
    const char* buffer = value.data();
    std::string envelope = bridge_envelope(Answer(std::move(value)));
    EXPECT_EQ(envelope, expected) << room;
    if (room) {
      EXPECT_EQ(envelope.data(), buffer);
    }
  }
}

}  // namespace
}  // namespace brindlex
