// The page's event listeners as the shell keeps them: who an event goes to, and what a delivery runs.
#include "shell/page/event_listeners.h"

#include <gtest/gtest.h>

namespace brindlex::shell {
namespace {

using nlohmann::json;

// Registers a handler for any target and hands back its id. A refusal is recorded as a failure and
// gives 0, so the calling test runs on.
unsigned listen(EventListeners& l, const std::string& event, unsigned handler) {
  auto id = l.listen(json{{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}});
  EXPECT_TRUE(id) << (id ? "" : id.error());
  return id ? *id : 0;
}

TEST(EventListeners, AnEventGoesToItsRegisteredHandlersInOrderUntilTheyUnlisten) {
  EventListeners l;
  const unsigned draft = listen(l, "mcp:create-draft", 1);
  const unsigned pending = listen(l, "mcp:pending-changed", 2);
  const unsigned activity = listen(l, "mcp:activity", 3);
  const unsigned activity2 = listen(l, "mcp:activity", 7);
  // A set drops duplicates, so four elements mean four different ids.
  EXPECT_EQ(std::set({draft, pending, activity, activity2}).size(), 4u) << "every registration has its own id";
  EXPECT_EQ(l.handlers_of("mcp:activity"), (std::vector<unsigned>{3, 7}));
  EXPECT_EQ(l.handlers_of("window:file-drop"), std::vector<unsigned>{});

  // An unlisten names its event and id; another event's id, or one already gone, changes nothing.
  EXPECT_TRUE(l.unlisten(json{{"event", "mcp:pending-changed"}, {"eventId", activity}}));
  // The id was real but belonged to mcp:activity, while the call named mcp:pending-changed. It
  // reports success, yet both handlers remain.
  EXPECT_EQ(l.handlers_of("mcp:activity"), (std::vector<unsigned>{3, 7}));
  EXPECT_TRUE(l.unlisten(json{{"event", "mcp:activity"}, {"eventId", activity}}));
  // The same call again still succeeds; the next test shows that errors are for arguments lacking
  // an event or an id.
  EXPECT_TRUE(l.unlisten(json{{"event", "mcp:activity"}, {"eventId", activity}}));
  EXPECT_EQ(l.handlers_of("mcp:activity"), std::vector<unsigned>{7});
  EXPECT_EQ(l.handlers_of("mcp:pending-changed"), std::vector<unsigned>{2});

  // A new page starts with none.
  l.clear();
  EXPECT_EQ(l.handlers_of("mcp:create-draft"), std::vector<unsigned>{});
  // Numbering goes on across clear, so an id kept from before it cannot name a registration made
  // after it.
  EXPECT_GT(listen(l, "mcp:create-draft", 1), activity2) << "ids are not handed out twice";
}

TEST(EventListeners, RegistrationsWithoutAnEventOrAnIdAreRefused) {
  EventListeners l;
  // An event has to be a non-empty string and a handler a whole number that fits 32 unsigned bits.
  // The last case is 2^32, one above the largest, and would become 0 if it were simply narrowed.
  const json bad_listens[] = {
      json::array(),
      json::object(),
      json{{"handler", 1}},
      json{{"event", ""}, {"handler", 1}},
      json{{"event", 5}, {"handler", 1}},
      json{{"event", "mcp:activity"}},
      json{{"event", "mcp:activity"}, {"handler", -1}},
      json{{"event", "mcp:activity"}, {"handler", "1"}},
      json{{"event", "mcp:activity"}, {"handler", 1.5}},
      json{{"event", "mcp:activity"}, {"handler", 4294967296ull}},
  };
  for (const auto& args : bad_listens) EXPECT_FALSE(l.listen(args)) << args.dump();
  EXPECT_FALSE(l.unlisten(json{{"event", "mcp:activity"}})) << "no id";
  EXPECT_FALSE(l.unlisten(json{{"eventId", 1}})) << "no event";
  // The refused registrations for this event left no handler behind.
  EXPECT_EQ(l.handlers_of("mcp:activity"), std::vector<unsigned>{});
}

TEST(EventListeners, ALeakingPageCannotGrowTheRegistryWithoutEnd) {
  EventListeners l;
  unsigned refused = 0;
  for (unsigned i = 0; i < 5000; ++i) {
    if (!l.listen(json{{"event", "window:resized"}, {"handler", i}})) ++refused;
  }
  // The exact limit is left open: some of the 5000 must be refused, and fewer than 5000 kept.
  EXPECT_GT(refused, 0u);
  EXPECT_LT(l.handlers_of("window:resized").size(), 5000u);
}

TEST(EventListeners, TheDeliveryScriptCarriesEventAndPayloadAsDataAndNamesTheHandlers) {
  EventListeners l;
  EXPECT_EQ(l.delivery_script("mcp:activity", "null"), "") << "nobody listens: nothing is run";
  listen(l, "mcp:activity", 4);
  listen(l, "mcp:activity", 9);
  // A hostile subject in a payload stays a string inside JSON.parse's argument.
  const std::string payload = R"({"summary":"\");alert(1);//</script>\u2028"})";
  const std::string js = l.delivery_script("mcp:activity", payload);
  // The payload is already JSON text, and dump encodes it once more as a string literal, so
  // {"summary" appears as "{\"summary\" and JSON.parse undoes that layer. The leading && skips the
  // call on a page that has not defined the function. Handlers follow in order of registration.
  EXPECT_EQ(js, std::string("window.__brindlex_event&&window.__brindlex_event(\"mcp:activity\",JSON.parse(") +
                    json(payload).dump() + "),[4,9]);");
}

}  // namespace
}  // namespace brindlex::shell
