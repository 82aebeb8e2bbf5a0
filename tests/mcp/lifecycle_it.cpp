// mcp_start / mcp_stop / mcp_status and approve_action through the real dispatcher, with the real
// server on loopback and, where a message must really go out, the harness's SMTP server.
#include <utility>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <future>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command.h"
#include "state/app_state.h"
#include "support/fake_tls_server.h"
#include "support/test_app.h"

namespace brindlex {
namespace {

using nlohmann::json;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

// One app and one state with a blocking way to run commands on them. The destructor body runs
// before the members are destroyed, so a server left running is told to stop while its app and
// state still exist.
struct Core {
  std::shared_ptr<testing::TestApp> app = std::make_shared<testing::TestApp>();
  SharedAppState state = std::make_shared<AppState>();

  ~Core() { (void)invoke("mcp_stop"); }

  Answer invoke(const std::string& name, json args = json::object()) {
    // Turns the callback into a return value: get() blocks until respond has run, which also keeps
    // this frame, and the promise that respond captures by reference, alive until then. respond
    // may run once only, since a second set_value would throw.
    std::promise<Answer> done;
    auto answer = done.get_future();
    CommandCall call;
    call.name = name;
    call.args = std::move(args);
    call.respond = [&done](Answer a) { done.set_value(std::move(a)); };
    call.app = app;
    call.state = state;
    EXPECT_TRUE(dispatch_command(std::move(call))) << name;
    return answer.get();
  }
  json ok(const std::string& name, json args = json::object()) {
    Answer a = invoke(name, std::move(args));
    // a.error() is evaluated only on failure. The check does not end the test, so a refused
    // command returns a null json and the caller goes on with it.
    EXPECT_TRUE(a.has_value()) << name << ": " << a.error();
    return a ? json::parse(*a) : json();
  }
};

// One POST of a ping; the HTTP status, or 0 when the connection is refused.
unsigned ping(uint16_t port, const std::string& token) {
  try {
    boost::asio::io_context ctx;
    tcp::socket s(ctx);
    s.connect(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port));
    timeval guard{30, 0};  // a server that never answers fails the test instead of hanging it
    setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    http::request<http::string_body> req{http::verb::post, "/mcp", 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, "Bearer " + token);
    req.body() = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
    // Sets Content-Length from the body, so it has to come after the body is filled in.
    req.prepare_payload();
    http::write(s, req);
    boost::beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(s, b, res);
    return res.result_int();
  } catch (const boost::system::system_error&) {
    // A failed write or read ends here too. 0 is no HTTP status, so the caller's comparison fails
    // without an exception leaving the test.
    return 0;
  }
}

TEST(McpLifecycle, StartIsIdempotentAndStopMakesANewToken) {
  Core core;
  EXPECT_EQ(core.ok("mcp_status"), json::parse(R"({"running":false,"port":null,"token":null,"url":null})"));
  json first = core.ok("mcp_start");
  ASSERT_EQ(first["running"], true);
  uint16_t port = first["port"];
  std::string token = first["token"];
  EXPECT_EQ(token.size(), 36u);
  EXPECT_EQ(first["url"], "http://127.0.0.1:" + std::to_string(port) + "/mcp");
  EXPECT_EQ(core.ok("mcp_status"), first);
  // A start while running returns the current server and ignores the port asked for, so 8080
  // changes neither port nor token.
  EXPECT_EQ(core.ok("mcp_start", {{"port", 8080}}), first);
  EXPECT_EQ(ping(port, token), 200u);

  EXPECT_EQ(core.ok("mcp_stop"), json::parse(R"({"running":false,"port":null,"token":null,"url":null})"));
  EXPECT_EQ(core.ok("mcp_stop"), json::parse(R"({"running":false,"port":null,"token":null,"url":null})"));
  // A null port counts as no port given. The stop before it ended the first token's life: the new
  // server answers it with 401.
  json second = core.ok("mcp_start", {{"port", nullptr}});
  ASSERT_EQ(second["running"], true);
  EXPECT_NE(second["token"], first["token"]);
  uint16_t port2 = second["port"];
  EXPECT_EQ(ping(port2, token), 401u);
  EXPECT_EQ(ping(port2, second["token"]), 200u);
}

TEST(McpLifecycle, GivenPortIsUsedAndTakenPortFails) {
  boost::asio::io_context ctx;
  // Port 0 lets the system pick a free port, and this constructor also listens, so the number
  // stays taken until holder.close().
  tcp::acceptor holder(ctx, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  uint16_t taken = holder.local_endpoint().port();

  Core core;
  Answer refused = core.invoke("mcp_start", {{"port", taken}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("ポート " + std::to_string(taken) +
                                          " での MCP サーバー起動に失敗しました。別のアプリが使用中の可能性があります（"))
      << refused.error();
  EXPECT_TRUE(refused.error().ends_with("）"));
  EXPECT_EQ(core.ok("mcp_status")["running"], false);

  holder.close();
  json started = core.ok("mcp_start", {{"port", taken}});
  EXPECT_EQ(started["port"], taken);

  // A second Core runs beside the first, as each server belongs to its own state. Port 0 asks for
  // any free port, and the answer must give the real one.
  Core other;
  json zero = other.ok("mcp_start", {{"port", 0}});
  EXPECT_EQ(zero["running"], true);
  EXPECT_NE(zero["port"], 0);
}

TEST(McpLifecycle, PortArgumentIsChecked) {
  Core core;
  // 70000 is above the 16-bit limit of 65535 and -1 is below zero; "8080" and 1.5 show that text
  // and fractions are not converted. Each is refused as an argument error, and no server starts.
  for (json bad : {json(70000), json(-1), json("8080"), json(1.5)}) {
    Answer a = core.invoke("mcp_start", {{"port", bad}});
    ASSERT_FALSE(a.has_value()) << bad;
    EXPECT_TRUE(a.error().starts_with("invalid args `port` for command `mcp_start`: ")) << a.error();
  }
  EXPECT_EQ(core.ok("mcp_status")["running"], false);
}

TEST(McpLifecycle, ListensOnIpv4LoopbackOnly) {
  Core core;
  json s = core.ok("mcp_start");
  boost::asio::io_context ctx;
  tcp::socket v6(ctx);
  // Failure is the expected outcome, so the error_code overload is used rather than the one that
  // throws. A machine without IPv6 gives an error too and passes.
  boost::system::error_code ec;
  v6.connect(tcp::endpoint(boost::asio::ip::address_v6::loopback(), s["port"].get<uint16_t>()), ec);
  EXPECT_TRUE(ec) << "answered on ::1";
}

// Built by hand rather than through a tool call, so a test chooses the id and can queue the same
// one twice.
PendingAction queued(const std::string& id, const std::string& to) {
  PendingAction a;
  a.id = id;
  a.summary = "宛先=" + to + " 件名=s";
  a.draft.to = to;
  a.draft.subject = "s";
  a.draft.body = "b";
  return a;
}

std::vector<std::string> ids(AppState& s) {
  std::vector<std::string> out;
  for (auto& a : copy_pending_actions(s)) out.push_back(a.id);
  return out;
}

// Gives an account whose SMTP port refuses connections: a listener takes a free port, its number
// is noted, and the listener is closed again. Tests that need a working server start from this
// account and replace the port.
AccountConfig closed_smtp_account() {
  boost::asio::io_context ctx;
  tcp::acceptor a(ctx, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  uint16_t port = a.local_endpoint().port();
  a.close();  // nothing listens there any more
  AccountConfig acc;
  acc.id = "acc";
  acc.email = "me@example.test";
  acc.imap_host = acc.smtp_host = "127.0.0.1";
  acc.imap_port = 1;
  acc.smtp_port = port;
  acc.username = "me";
  acc.password = "pw";
  return acc;
}

// The peer that knocks: another process opening `count` silent connections one after another,
// closing those the server closes; prints the most it held open at once and how many were refused.
constexpr const char* kKnocker = R"(
import resource, select, socket, sys
# The knocker holds what the server has not closed yet; only the server's process is limited.
_, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
port, count = int(sys.argv[1]), int(sys.argv[2])
held, poller, most, refused, knocked = {}, select.poll(), 0, 0, 0
def reap():
    for fd, _ in poller.poll(0):
        s = held.pop(fd)
        poller.unregister(fd)
        s.close()
while knocked < count:
    s = socket.socket()
    try:
        s.connect(("127.0.0.1", port))
    except OSError:
        s.close()
        refused += 1
        continue
    held[s.fileno()] = s
    poller.register(s, select.POLLIN)
    knocked += 1
    reap()
    most = max(most, len(held))
print(most, refused)
)";

// 2,000 silent connections knock (no token needed) while the server's process has the open-file
// limit at 1,024: a good client is still served and the page's own commands still answer.
TEST(McpLimits, SilentFloodLeavesRoomForGoodClientsAndCommands) {
  // The limit belongs to the whole process and would carry over into later tests, so the old one
  // is kept for restoring.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit limited = saved;
  // A soft limit cannot exceed the hard one: with a hard limit of 512 this asks for 512, as 1024
  // would be refused.
  limited.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limited), 0);
  // Also runs when an ASSERT returns early. It is declared before core and so destroyed after it,
  // which keeps the low limit in force until the server has been stopped.
  struct Restore {
    rlimit r;
    ~Restore() { setrlimit(RLIMIT_NOFILE, &r); }
  } restore{saved};

  Core core;
  json started = core.ok("mcp_start");
  uint16_t port = started["port"];
  std::string token = started["token"];

  auto script = std::filesystem::temp_directory_path() / ("knocker-" + std::to_string(::getpid()) + ".py");
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before popen starts it.
  std::ofstream(script) << kKnocker;
  std::string command = "/usr/bin/python3 " + script.string() + " " + std::to_string(port) + " 2000";
  FILE* knocker = ::popen(command.c_str(), "r");
  ASSERT_NE(knocker, nullptr);
  std::atomic<bool> knocking{true};
  std::string knocker_said;
  // Reads on its own thread so that pings can run during the flood; end of file clears knocking.
  // knocker_said is written here and read only after join, so it needs no lock.
  std::thread reader([&] {
    char line[128];
    while (std::fgets(line, sizeof line, knocker)) knocker_said += line;
    knocking = false;
  });

  std::vector<double> ping_ms, command_ms;
  int good = 0, rounds = 0;
  auto ms_since = [](auto start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  // At least five rounds run even if the flood is over at once, which also keeps both vectors
  // non-empty for max_element.
  while (knocking || rounds < 5) {
    ++rounds;
    auto t0 = std::chrono::steady_clock::now();
    if (ping(port, token) == 200) ++good;
    ping_ms.push_back(ms_since(t0));
    auto t1 = std::chrono::steady_clock::now();
    EXPECT_EQ(core.ok("mcp_status")["running"], true);
    command_ms.push_back(ms_since(t1));
  }
  reader.join();
  EXPECT_EQ(::pclose(knocker), 0);
  std::filesystem::remove(script);
  // Starting at -1 makes the check on refused fail when the script printed nothing that can be
  // read.
  int most_open = -1, refused = -1;
  std::sscanf(knocker_said.c_str(), "%d %d", &most_open, &refused);
  EXPECT_EQ(refused, 0) << knocker_said;
  EXPECT_EQ(good, rounds);
  auto worst = [](const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); };
  RecordProperty("rounds", rounds);
  RecordProperty("worst good ping ms", std::to_string(worst(ping_ms)));
  RecordProperty("worst command ms", std::to_string(worst(command_ms)));
  RecordProperty("most silent connections held open", std::to_string(most_open));
  EXPECT_EQ(ping(port, token), 200u);
}

TEST(ApproveAction, RefusalsLeaveTheQueueAlone) {
  Core core;
  for (const char* id : {"a", "b", "c"}) push_pending_action(*core.state, queued(id, "x@example.test"));
  struct Case {
    const char* id;
    const char* text;
  };
  // Ids match exactly, so "B" and "b " find nothing. The id is looked up before the account is
  // checked: with no account set, an unknown id still gives the not-found text, and only "b"
  // reaches the account error.
  for (const Case& c : {Case{"", "対象のアクションが見つかりません"}, Case{"B", "対象のアクションが見つかりません"},
                        Case{"b ", "対象のアクションが見つかりません"}, Case{"b", "アカウントが設定されていません"}}) {
    Answer a = core.invoke("approve_action", {{"id", c.id}});
    EXPECT_EQ(a, Answer(fail(c.text))) << c.id;
  }
  // With no active account the message stays queued: nothing was sent, so nothing may be dropped.
  EXPECT_EQ(ids(*core.state), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(core.app->event_values().empty());
  EXPECT_TRUE(copy_activity_log_newest_first(*core.state).empty());
  Answer missing = core.invoke("approve_action", json::object());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("id"), std::string::npos);
  Answer not_text = core.invoke("approve_action", {{"id", 5}});
  EXPECT_FALSE(not_text);
}

// Checks the activity log's newest entry and the two events the latest approval left.
void expect_logged_approval(Core& core, std::size_t log_size, bool ok, const std::string& label) {
  auto log = copy_activity_log_newest_first(*core.state);
  // log_size counts the approvals logged since core was made, as neither log nor events are
  // cleared in between. An ASSERT here leaves only this helper; the calling test goes on.
  ASSERT_EQ(log.size(), log_size) << label;
  EXPECT_EQ(log[0].tool, "approve_send") << label;
  EXPECT_EQ(log[0].summary, "送信承認 id=dup") << label;
  EXPECT_EQ(log[0].ok, ok) << label;
  // Two events for each logged approval, none for one without an account.
  auto events = core.app->event_values();
  ASSERT_EQ(events.size(), 2 * log_size) << label;
  // The newest pair is last: with three logged approvals there are six events, activity at index 4
  // and the change at 5.
  const auto& activity = events[events.size() - 2];
  const auto& changed = events.back();
  EXPECT_EQ(activity.first, "mcp:activity") << label;
  EXPECT_EQ(activity.second["id"], log[0].id) << label;
  EXPECT_EQ(activity.second["ok"], ok) << label;
  EXPECT_EQ(changed.first, "mcp:pending-changed") << label;
  EXPECT_TRUE(changed.second.is_null()) << label;
}

// A message whose send fails or cannot start exists only in the queue: it stays there in its place,
// each failed approval logged, until an approval sends it (once) or the user rejects it.
TEST(ApproveAction, UnsentMessageStaysQueuedInItsPlaceUntilItGoesOut) {
  using testing::C;
  using testing::S;
  Core core;
  // Two messages share an id, so the successful approval must remove exactly one of them.
  for (const char* id : {"a", "dup", "dup", "c"}) push_pending_action(*core.state, queued(id, "x@example.test"));
  const std::vector<std::string> all = {"a", "dup", "dup", "c"};

  EXPECT_EQ(core.invoke("approve_action", {{"id", "dup"}}), Answer(fail("アカウントが設定されていません")));
  EXPECT_EQ(ids(*core.state), all);
  EXPECT_TRUE(core.app->event_values().empty());

  set_active_account(*core.state, closed_smtp_account());
  Answer refused = core.invoke("approve_action", {{"id", "dup"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("送信に失敗しました: ")) << refused.error();
  EXPECT_EQ(ids(*core.state), all);
  expect_logged_approval(core, 1, false, "nothing listening");

  // One server, two connections: the first refuses the message after its final dot, the second takes it.
  testing::Script dialogue = {
      {S, "220 fake ESMTP"}, {C, "EHLO localhost"}, {S, "250-fake\r\n250 STARTTLS"}, {C, "STARTTLS"},
      {S, "220 go ahead"}, testing::start_tls(), {C, "EHLO localhost"}, {S, "250-fake\r\n250 AUTH LOGIN"},
      {C, "AUTH LOGIN"}, {S, "334 VXNlcm5hbWU6"}, {C, "bWU="}, {S, "334 UGFzc3dvcmQ6"}, {C, "cHc="},
      {S, "235 ok"}, {C, "MAIL FROM:<me@example.test>"}, {S, "250 ok"}, {C, "RCPT TO:<x@example.test>"},
      {S, "250 ok"}, {C, "DATA"}, {S, "354 go"}, testing::client_until(".")};
  testing::Script refusing = dialogue, taking = dialogue;
  // A 4xx reply after the final dot means the server did not take the message, so it must stay
  // queued.
  refusing.push_back({S, "451 4.3.0 try again later"});
  taking.insert(taking.end(), {{S, "250 2.0.0 queued"}, {C, "QUIT"}, {S, "221 bye"}});
  // The dialogue opens in plain text and switches to TLS after STARTTLS, so the server must not
  // begin with a handshake.
  testing::FakeTlsServer::Options plain;
  plain.plain_start = true;
  testing::FakeTlsServer server(std::vector<testing::Script>{refusing, taking}, plain);
  AccountConfig good = closed_smtp_account();
  good.smtp_port = server.port();
  set_active_account(*core.state, good);

  Answer later = core.invoke("approve_action", {{"id", "dup"}});
  ASSERT_FALSE(later.has_value());
  EXPECT_NE(later.error().find("451 4.3.0 try again later"), std::string::npos) << later.error();
  EXPECT_EQ(ids(*core.state), all);
  EXPECT_EQ(copy_pending_actions(*core.state)[1].draft.to, "x@example.test");
  expect_logged_approval(core, 2, false, "refused with 451");

  EXPECT_EQ(core.invoke("approve_action", {{"id", "dup"}}), Answer("null"));
  EXPECT_EQ(ids(*core.state), (std::vector<std::string>{"a", "dup", "c"}));
  expect_logged_approval(core, 3, true, "taken");
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  auto lines = server.client_lines();
  // Counts over both connections. The attempt on the closed port is not among them, so a third
  // DATA would mean a submission too many.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "DATA"), 2) << "one refused submission, one taken";
}

TEST(ApproveAction, QueueOutlivesTheServer) {
  Core core;
  core.ok("mcp_start");
  // Queued while the server runs, then left through two stops and a start: the queue belongs to
  // the state, not to the server.
  push_pending_action(*core.state, queued("q1", "x@example.test"));
  core.ok("mcp_stop");
  core.ok("mcp_start");
  core.ok("mcp_stop");
  EXPECT_EQ(ids(*core.state), std::vector<std::string>{"q1"});
  EXPECT_EQ(core.ok("list_pending_actions").size(), 1u);
}

TEST(ApproveAction, ApprovedMessageReachesTheSmtpServer) {
  const char* servers = std::getenv("BRINDLEX_TEST_SERVERS");
  if (!servers) GTEST_SKIP() << "needs the harness's SMTP server";
  const char* port = std::getenv("BRINDLEX_TEST_SMTP_PORT");
  const char* pass = std::getenv("BRINDLEX_TEST_SMTP_PASS");
  // Once the servers are announced, a missing port or password is a failure, not a skip, so a
  // half-configured run is noticed.
  ASSERT_TRUE(port && pass) << "BRINDLEX_TEST_SMTP_PORT / BRINDLEX_TEST_SMTP_PASS missing";
  Core core;
  AccountConfig acc = closed_smtp_account();
  acc.smtp_port = static_cast<uint16_t>(std::atoi(port));
  acc.username = "approve-it";
  acc.password = pass;
  set_active_account(*core.state, acc);
  push_pending_action(*core.state, queued("go", "approve-it@example.test"));
  EXPECT_EQ(core.invoke("approve_action", {{"id", "go"}}), Answer("null"));
  EXPECT_TRUE(ids(*core.state).empty());
  auto log = copy_activity_log_newest_first(*core.state);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].ok);
}

}  // namespace
}  // namespace brindlex
