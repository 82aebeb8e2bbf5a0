#pragma once
// Fakes and helpers for the assistant server's unit tests: a recording mail backend, a recording
// emitter, and a way to run one coroutine to its end on a private io_context.
#include <utility>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "mcp/mcp.h"
#include "runtime/runtime.h"

namespace brindlex::testing {

struct MailCall {
  std::string op;
  std::string folder;
  uint32_t number = 0;  // limit or uid
  std::string query;
};

struct FakeMail {
  std::mutex mu;
  std::vector<MailCall> calls;
  Result<std::vector<FolderInfo>> folders = std::vector<FolderInfo>{};
  Result<std::vector<MessageMeta>> metas = std::vector<MessageMeta>{};
  Result<MessageBody> body = MessageBody{};
  bool throw_in_op = false;
  std::function<void()> on_call;  // runs on the blocking pool inside the operation

  void record(MailCall c) {
    std::function<void()> hook;
    {
      std::lock_guard l(mu);
      calls.push_back(std::move(c));
      if (throw_in_op) throw std::runtime_error("boom");
      hook = on_call;
    }
    if (hook) hook();
  }
  std::vector<MailCall> taken() {
    std::lock_guard l(mu);
    return calls;
  }

  std::shared_ptr<const McpMail> ops() {
    auto m = std::make_shared<McpMail>();
    m->list_folders = [this](const AccountConfig&) {
      record({"list_folders", "", 0, ""});
      return folders;
    };
    m->list_messages = [this](const AccountConfig&, const std::string& f, uint32_t n) {
      record({"list_messages", f, n, ""});
      return metas;
    };
    m->get_message = [this](const AccountConfig&, const std::string& f, uint32_t uid) {
      record({"get_message", f, uid, ""});
      return body;
    };
    m->search = [this](const AccountConfig&, const std::string& f, const std::string& q, uint32_t n) {
      record({"search", f, n, q});
      return metas;
    };
    return m;
  }
};

struct Event {
  std::string name;
  nlohmann::json payload;
};

struct Events {
  std::mutex mu;
  std::vector<Event> list;
  EventEmitter emitter() {
    return [this](std::string_view name, std::string payload) {
      std::lock_guard l(mu);
      list.push_back({std::string(name), nlohmann::json::parse(payload)});
    };
  }
  std::vector<Event> taken() {
    std::lock_guard l(mu);
    return list;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : taken()) out.push_back(e.name);
    return out;
  }
};

// Runs the coroutine on the process's runtime (where the server's coroutines run) and waits for it.
template <class T>
T run_sync(boost::asio::awaitable<T> aw) {
  std::promise<T> done;
  auto result = done.get_future();
  boost::asio::co_spawn(runtime_context(), std::move(aw), [&done](std::exception_ptr e, T v) {
    if (e) done.set_exception(e);
    else done.set_value(std::move(v));
  });
  return result.get();
}

inline AccountConfig test_account() {
  AccountConfig a;
  a.id = "acc-1";
  a.email = "user@example.test";
  a.imap_host = "127.0.0.1";
  a.imap_port = 993;
  a.smtp_host = "127.0.0.1";
  a.smtp_port = 465;
  a.username = "user";
  a.password = "pw";
  return a;
}

// One server state with fakes behind it.
struct Harness {
  FakeMail mail;
  Events events;
  SharedAppState app = std::make_shared<AppState>();
  McpState state;

  Harness() {
    state.token = "0f8fad5b-d9cb-469f-a165-70867728950e";
    state.app_state = app;
    state.emitter = events.emitter();
    state.mail = mail.ops();
  }
  void with_account() { set_active_account(*app, test_account()); }

  std::optional<nlohmann::json> call(const nlohmann::json& request) {
    return run_sync(mcp_handle_request(state, request));
  }
  // The tool's text and whether it was an error, through the dispatcher.
  std::pair<std::string, bool> tool(const std::string& name, nlohmann::json args) {
    auto answer = call({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
                        {"params", {{"name", name}, {"arguments", std::move(args)}}}});
    const auto& r = answer->at("result");
    return {r.at("content").at(0).at("text").get<std::string>(), r.at("isError").get<bool>()};
  }
};

}  // namespace brindlex::testing
