// The dispatcher's matching and argument reading, and the state commands, through dispatch_command.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "commands/command.h"
#include "runtime/runtime.h"
#include "mcp/server_control.h"

namespace brindlex {
namespace {

using nlohmann::json;

// Stands in for the application: emitted events are kept in arrival order with their payload text,
// and both directory lookups fail with a fixed text, so a command under test cannot reach real
// user directories through it.
class RecordingApp : public AppHandle {
 public:
  void emit(std::string_view event, std::string payload) override {
    // Tests that read the events take the same mutex, so a command may emit from another thread
    // without racing the check.
    std::lock_guard lock(mu);
    events.emplace_back(std::string(event), std::move(payload));
  }
  Result<std::filesystem::path> app_data_dir() override { return fail(std::string("no data dir in this test")); }
  Result<std::filesystem::path> download_dir() override { return fail(std::string("no downloads in this test")); }
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;
};

// gtest builds a new fixture for each test, so every test starts with a default AppState and no
// events. Both members are shared pointers handed to each call, which is why successive calls
// within one test see each other's changes.
struct Fixture : ::testing::Test {
  std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
  SharedAppState state = std::make_shared<AppState>();

  // Dispatches and waits for the one answer; nullopt when the name is unknown.
  std::optional<Answer> call(const std::string& name, std::optional<json> args = json::object()) {
    // A promise can only be moved. Holding it through a shared pointer keeps the reply callback
    // copyable and keeps the promise alive for as long as the callback is.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto fut = promise->get_future();
    int answers = 0;
    // The args are passed on as an optional: an empty JSON object is the default, while nullopt
    // plays a call whose body was bytes rather than JSON.
    CommandCall c{name, std::move(args), [promise, &answers](Answer a) {
                    ++answers;
                    promise->set_value(std::move(a));
                  },
                  app, state};
    // A false return means that no command has this name. It becomes nullopt, so tests can tell an
    // unknown name from a command that answered with an error.
    if (!dispatch_command(std::move(c))) return std::nullopt;
    // The wait is bounded so that a command which never answers shows up as the error "timeout"
    // instead of hanging the test run.
    if (fut.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return Answer(fail(std::string("timeout")));
    return fut.get();
  }
  // Folds the three outcomes into one string, so a plain EXPECT_EQ prints what really happened. A
  // successful answer is already JSON text, which is why callers compare with "null" or "[]" in
  // quotes.
  std::string ok(const std::string& name, json args = json::object()) {
    auto a = call(name, std::move(args));
    if (!a) return "<not found>";
    if (!*a) return "<error> " + a->error();
    return **a;
  }
  // The mirror of ok: an unexpected success is marked with "<ok> " and therefore cannot equal an
  // expected error text.
  std::string err(const std::string& name, json args = json::object()) {
    auto a = call(name, std::move(args));
    if (!a) return "<not found>";
    if (*a) return "<ok> " + **a;
    return a->error();
  }
};

using Dispatcher = Fixture;

TEST_F(Dispatcher, MatchesNamesExactly) {
  // The names cover a changed case, a trailing blank, a bare prefix, the empty string and an extra
  // letter at the end, so folding, trimming or prefix matching would each make one of them
  // succeed.
  for (const char* name : {"Foo", "MCP_STATUS", "mcp_status ", "mcp_", "", "list_messagesX"}) {
    EXPECT_FALSE(call(name)) << name;
  }
  EXPECT_EQ(not_found_text("Foo"), "Command Foo not found");
  EXPECT_TRUE(call("mcp_status"));
}

TEST_F(Dispatcher, ArgumentRefusals) {
  struct Case {
    const char* cmd;
    const char* args;
    std::string expected;
  };
  // The rows pin both the texts and the order of reading. 4294967296 is one above the largest u32,
  // 4294967295, and is reported as a bad value, while a string is reported as a bad type. With
  // folder 3 and uid -1 both wrong, only folder is named, because it is read first.
  const Case cases[] = {
      {"reject_action", "{}",
       "invalid args `id` for command `reject_action`: command reject_action missing required key id"},
      {"reject_action", R"({"id":null})", "invalid args `id` for command `reject_action`: invalid type: null, expected a string"},
      {"reject_action", R"({"id":5})",
       "invalid args `id` for command `reject_action`: invalid type: integer `5`, expected a string"},
      {"set_ui_context", R"({"uid":-1})",
       "invalid args `uid` for command `set_ui_context`: invalid value: integer `-1`, expected u32"},
      {"set_ui_context", R"({"uid":4294967296})",
       "invalid args `uid` for command `set_ui_context`: invalid value: integer `4294967296`, expected u32"},
      {"set_ui_context", R"({"uid":"5"})",
       "invalid args `uid` for command `set_ui_context`: invalid type: string \"5\", expected u32"},
      {"set_ui_context", R"({"folder":3,"uid":-1})",
       "invalid args `folder` for command `set_ui_context`: invalid type: integer `3`, expected a string"},
      {"set_active_account", "{}",
       "invalid args `account` for command `set_active_account`: command set_active_account missing required key account"},
      {"set_active_account", R"({"account":{}})",
       "invalid args `account` for command `set_active_account`: missing field `id`"},
      {"set_active_account", R"({"account":"x"})",
       "invalid args `account` for command `set_active_account`: invalid type: string \"x\", expected struct AccountConfig"},
  };
  for (const auto& c : cases) EXPECT_EQ(err(c.cmd, json::parse(c.args)), c.expected) << c.cmd << " " << c.args;
}

TEST_F(Dispatcher, ByteBodyIsRefusedForEveryKey) {
  // Without a JSON body the refusal still names the key, but its text differs from the one for a
  // key missing from an object.
  auto a = call("reject_action", std::nullopt);
  ASSERT_TRUE(a);
  ASSERT_FALSE(*a);
  EXPECT_EQ(a->error(),
            "invalid args `id` for command `reject_action`: command reject_action expected a value for key id but the "
            "IPC call used a bytes payload");
}

// Whatever a body throws, sync or async, is answered as an internal error and the caller lives.
TEST_F(Dispatcher, ThrowingBodiesAnswerAnInternalError) {
  // A table of its own lets the test register throwing bodies and run them through dispatch_in,
  // leaving the real command set alone.
  CommandTable t;
  t.add_sync("sync_throws", [](CommandCall&) -> Answer { throw std::runtime_error("boom"); });
  // An int carries no what() text, so the answer falls back to "unknown exception".
  t.add_sync("sync_throws_other", [](CommandCall&) -> Answer { throw 42; });
  // The co_return after the throw is never reached, but it makes the lambda a coroutine. Without
  // it the exception would leave the call itself, as in the sync cases, and not the awaited body.
  t.add_async("async_throws", [](CommandCall&) -> asio::awaitable<Answer> {
    throw std::runtime_error("late boom");
    co_return answer_null();
  });
  const std::pair<const char*, const char*> cases[] = {
      {"sync_throws", "内部エラー: boom"},
      {"sync_throws_other", "内部エラー: unknown exception"},
      {"async_throws", "内部エラー: late boom"},
  };
  for (const auto& [name, expected] : cases) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto fut = promise->get_future();
    ASSERT_TRUE(dispatch_in(t, CommandCall{name, json::object(), [promise](Answer a) { promise->set_value(a); },
                                           app, state}));
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    auto a = fut.get();
    ASSERT_FALSE(a) << name;
    EXPECT_EQ(a.error(), expected);
  }
}

// A key spelt like the record reader's duplicate marker is an unknown key, sync or async.
TEST_F(Dispatcher, ReservedLookingKeysAreSkipped) {
  json account = json::parse(R"({"id":"acc-1","email":"u@x","imap_host":"h","imap_port":993,"smtp_host":"s",
    "smtp_port":465,"username":"u","password":"secret"})");
  for (const json& value : {json::array({"email"}), json::array({1}), json("email")}) {
    json a = account;
    // The length is given because the key starts with a NUL character; built from the bare
    // literal, the string would end there and be empty.
    a[std::string("\0dup", 4)] = value;
    EXPECT_EQ(ok("set_active_account", {{"account", a}, {std::string("\0dup", 4), value}}), "null") << value.dump();
    // Getting as far as the "action not found" error shows that the arguments were accepted and
    // the extra key was passed over.
    EXPECT_EQ(err("approve_action", {{"id", "nope"}, {std::string("\0dup", 4), value}}),
              "対象のアクションが見つかりません");
  }
}

using StateCommands = Fixture;

TEST_F(StateCommands, StartEmpty) {
  EXPECT_EQ(ok("mcp_status"), R"({"running":false,"port":null,"token":null,"url":null})");
  // Stopping when nothing runs is not an error: it answers the same stopped status.
  EXPECT_EQ(ok("mcp_stop"), R"({"running":false,"port":null,"token":null,"url":null})");
  EXPECT_EQ(ok("get_activity_log"), "[]");
  EXPECT_EQ(ok("list_pending_actions"), "[]");
}

TEST_F(StateCommands, UiContextReplacesBothFields) {
  EXPECT_EQ(ok("set_ui_context", {{"folder", "INBOX"}, {"uid", 12}}), "null");
  EXPECT_EQ(get_ui_context(*state), (UiContext{"INBOX", 12}));
  // The uid is left out here, and the earlier 12 must go: a call replaces the whole context and
  // does not merge into it.
  EXPECT_EQ(ok("set_ui_context", {{"folder", "Work"}}), "null");
  EXPECT_EQ(get_ui_context(*state), (UiContext{"Work", std::nullopt}));
  ok("set_ui_context", {{"folder", "X"}, {"uid", 1}});
  // The folder is absent and the uid invalid. Had anything been written before all arguments were
  // read, X would already be lost.
  EXPECT_EQ(err("set_ui_context", {{"uid", -1}}),
            "invalid args `uid` for command `set_ui_context`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(get_ui_context(*state), (UiContext{"X", 1})) << "a refused call leaves the context";
  EXPECT_EQ(ok("set_ui_context", {{"folder", nullptr}, {"uid", nullptr}}), "null");
  EXPECT_EQ(get_ui_context(*state), UiContext{});
  // The context is filled again so that the following call without arguments has something to
  // clear; absent keys act like explicit nulls.
  ok("set_ui_context", {{"folder", "X"}, {"uid", 1}});
  EXPECT_EQ(ok("set_ui_context"), "null");
  EXPECT_EQ(get_ui_context(*state), UiContext{});
}

TEST_F(StateCommands, ActiveAccountKeepsTheLastGoodOne) {
  json account = json::parse(R"({"id":"acc-1","email":"u@x","imap_host":"h","imap_port":993,"smtp_host":"s",
    "smtp_port":465,"username":"u","password":"secret","unknownKey":1})");
  EXPECT_EQ(ok("set_active_account", {{"account", account}}), "null");
  auto bad = account;
  // The bad account also gets another id, so storing it even partly would show up as "acc-2"
  // below.
  bad.erase("email");
  bad["id"] = "acc-2";
  EXPECT_EQ(err("set_active_account", {{"account", bad}}),
            "invalid args `account` for command `set_active_account`: missing field `email`");
  auto active = get_active_account(*state);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->id, "acc-1");
  EXPECT_EQ(active->password, "secret");
}

TEST_F(StateCommands, RejectRemovesEveryMatchAndAnnounces) {
  // The two entries "a" stand on either side of "b", so removing only the first match, or only
  // neighbouring ones, would leave more than one entry.
  for (const char* id : {"a", "b", "a"}) push_pending_action(*state, PendingAction{id, "send", "s", {}, 5});
  EXPECT_EQ(ok("reject_action", {{"id", "a"}}), "null");
  auto q = copy_pending_actions(*state);
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].id, "b");
  EXPECT_EQ(ok("reject_action", {{"id", "not-queued"}}), "null");
  std::lock_guard lock(app->mu);
  // There is one event per call, not per removed entry: the first call removed two entries and the
  // second none, yet the total is two.
  ASSERT_EQ(app->events.size(), 2u);
  EXPECT_EQ(app->events[1], (std::pair<std::string, std::string>{"mcp:pending-changed", "null"}));
  EXPECT_TRUE(copy_activity_log_newest_first(*state).empty()) << "a rejection writes no activity";
}

TEST_F(StateCommands, ListsInTheirOrders) {
  for (const char* s : {"A", "B", "C"}) log_activity(*state, "t", s, true);
  auto log = json::parse(ok("get_activity_log"));
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["summary"], "C");
  EXPECT_EQ(log[2]["summary"], "A");
  // This looks at the raw text because json::parse sorts object keys, so the parsed value could
  // not show the written order.
  EXPECT_TRUE(ok("get_activity_log").starts_with("[{\"id\":")) << "entries keep their declared key order";

  // Pending actions come back oldest first, the opposite of the activity log above.
  push_pending_action(*state, PendingAction{"p1", "send", "first", DraftInput{"to@x", {}, {}, "s", "b", {}, {}, {}, false}, 1});
  push_pending_action(*state, PendingAction{"p2", "send", "second", {}, 2});
  auto q = json::parse(ok("list_pending_actions"));
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0]["id"], "p1");
  EXPECT_EQ(q[0]["draft"]["to"], "to@x");
}

TEST_F(StateCommands, StopFiresTheShutdownOnce) {
  int fired = 0;
  {
    // The handle is planted directly, with a counter as its shutdown callback. The inner scope
    // gives the lock back before any command is dispatched that may need it.
    std::lock_guard lock(state->mcp_server_lock);
    state->mcp_server = McpServerHandle{std::function<void()>([&] { ++fired; }), "tok", 4321};
  }
  EXPECT_EQ(ok("mcp_status"), R"({"running":true,"port":4321,"token":"tok","url":"http://127.0.0.1:4321/mcp"})");
  EXPECT_EQ(ok("mcp_stop"), R"({"running":false,"port":null,"token":null,"url":null})");
  EXPECT_EQ(fired, 1);
  // The first stop removed the handle, so the second finds nothing to shut down and the counter
  // stays at 1.
  ok("mcp_stop");
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace brindlex
