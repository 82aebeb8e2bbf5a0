// Folder tree and message list as the page meets them: through the headless bridge host (the real
// dispatcher behind POST /invoke) against the test Dovecot, with the cache in the XDG data folder.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/test_app.h"

namespace brindlex {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the bridge host as a child process and speaks to it over HTTP. The constructor does not
// throw on a failed start but records it in error_, so a test must check error() before its first
// invoke.
class BridgeHost {
 public:
  // Starts build-dir/brindlex-bridge-host (beside the tests/ folder of this program).
  explicit BridgeHost(const fs::path& data_home) {
    // /proc/self/exe links to the running program, so the path does not depend on the working
    // directory: build/tests/prog gives build, then build/brindlex-bridge-host.
    fs::path exe = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "brindlex-bridge-host";
    if (!fs::exists(exe)) {
      error_ = exe.string() + " is missing (build the brindlex-bridge-host target)";
      return;
    }
    int out[2];
    if (::pipe(out) != 0) {
      error_ = "pipe failed";
      return;
    }
    // The child makes the pipe its standard output and sets XDG_DATA_HOME for itself alone,
    // leaving the test's environment as it was. If execl fails, _exit ends the child without
    // running the exit handlers or flushing the buffers it inherited from the test.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
      ::execl(exe.c_str(), exe.c_str(), "serve", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its write end just before. Were it still open, fgets would wait
    // forever on a child that died without printing, as the pipe would never reach its end.
    FILE* f = ::fdopen(out[0], "r");
    char line[512] = {};
    // Blocks until the host has printed its first line, so this read also serves as the wait for
    // the host to be ready.
    if (!std::fgets(line, sizeof line, f)) {
      error_ = "the bridge host printed nothing";
      std::fclose(f);
      return;
    }
    // fclose closes out[0] too, as fdopen took the descriptor over.
    std::fclose(f);
    unsigned port = 0;
    char token[256] = {};
    if (std::sscanf(line, "listening http://127.0.0.1:%u token=%255s", &port, token) != 2) {
      error_ = std::string("unexpected first line: ") + line;
      return;
    }
    url_ = "http://127.0.0.1:" + std::to_string(port) + "/invoke";
    token_ = token;
  }
  ~BridgeHost() {
    // pid_ is -1 if no child was started, and kill with -1 would signal every process the user may
    // signal. Waiting after the signal reaps the child and ensures it has ended before the test
    // removes its data folder.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& error() const { return error_; }

  // The host's whole reply: {"ok":true,"value":V} or {"ok":false,"error":E}.
  json invoke(const std::string& cmd, const json& args) {
    std::string body = json{{"cmd", cmd}, {"args", args}}.dump();
    std::string reply;
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ("authorization: Bearer " + token_).c_str());
    headers = curl_slist_append(headers, "content-type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // curl keeps only the pointer and does not copy the body, so `body` has to live until
    // curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    // The unary plus turns the lambda into a plain function pointer, which a variadic call needs.
    // Returning fewer bytes than were received would make curl abort the transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
      static_cast<std::string*>(out)->append(p, s * n);
      return s * n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    CURLcode rc = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // This object has no "ok" field, so a check for ok == true fails and prints the transport
    // error.
    if (rc != CURLE_OK) return {{"transport_error", curl_easy_strerror(rc)}};
    return json::parse(reply, nullptr, false);
  }

 private:
  pid_t pid_ = -1;
  std::string url_, token_, error_;
};

TEST(ListBridgeIt, FolderTreeAndNewestMessagesWithTheCacheWhenTheServerIsGone) {
  BX_REQUIRE_DOVECOT(env);
#ifdef BRINDLEX_SANITIZE
  GTEST_SKIP() << "the sanitizer build has no bridge host";
#endif
  fs::path home = testing::make_temp_dir("brindlex-bridge");
  {
    // The inner block ends the host before the folder it writes to is removed below.
    BridgeHost host(home);
    ASSERT_EQ(host.error(), "");
    const std::string id = testing::unique_name("acc");
    const json account = testing::dovecot_account(env, id);
    const std::string japanese = "日本語フォルダ";
    const std::string folder = testing::unique_name("bridge");

    ASSERT_EQ(host.invoke("create_folder", {{"account", account}, {"name", japanese}}),
              json({{"ok", true}, {"value", nullptr}}));
    std::vector<std::string> messages;
    // 55 messages against a limit of 50 leave out the oldest five, so the rows run from "bridge
    // 55" down to "bridge 6".
    for (int i = 1; i <= 55; ++i) messages.push_back(testing::simple_message("bridge " + std::to_string(i)));
    ASSERT_EQ(testing::deliver_many(env, folder, messages), "");

    json folders = host.invoke("list_folders", {{"account", account}});
    ASSERT_EQ(folders["ok"], true) << folders;
    ASSERT_FALSE(folders["value"].empty());
    EXPECT_EQ(folders["value"][0]["name"], "INBOX");
    bool decoded = false;
    // The name has to differ from the display name: equal ones would mean that the server's
    // encoded form was lost.
    for (const auto& f : folders["value"])
      if (f["display_name"] == japanese && f["name"] != japanese) decoded = true;
    EXPECT_TRUE(decoded) << folders;

    json listed = host.invoke("list_messages", {{"account", account}, {"folder", folder}, {"limit", 50}});
    ASSERT_EQ(listed["ok"], true) << listed;
    const json& rows = listed["value"];
    ASSERT_EQ(rows.size(), 50u);
    EXPECT_EQ(rows[0]["subject"], "bridge 55");
    EXPECT_EQ(rows[49]["subject"], "bridge 6");
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_GT(rows[i - 1]["uid"], rows[i]["uid"]);

    // The server is gone for this account: the cached rows answer, then cached_messages has them too.
    const json down = testing::unreachable_account(env, id);
    // Same account id but an unreachable server. The whole reply must equal the first one, so the
    // page cannot tell cached rows from fresh ones.
    EXPECT_EQ(host.invoke("list_messages", {{"account", down}, {"folder", folder}, {"limit", 50}}), listed);
    EXPECT_EQ(host.invoke("cached_messages", {{"accountId", id}, {"folder", folder}}), listed);
    // No list was ever stored for this folder, so there is nothing to fall back on and the
    // connection error comes through.
    json failed = host.invoke("list_messages", {{"account", down}, {"folder", folder + "-never"}, {"limit", 50}});
    EXPECT_EQ(failed["ok"], false) << failed;
    EXPECT_EQ(failed["error"].get<std::string>().rfind("IMAP 接続に失敗しました (127.0.0.1:", 0), 0u) << failed;

    EXPECT_TRUE(fs::exists(home / "com.brindlex.app" / "cache.sqlite"));
  }
  std::error_code ignored;
  // The error_code overload does not throw, so a failed cleanup does not fail the test.
  fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace brindlex
