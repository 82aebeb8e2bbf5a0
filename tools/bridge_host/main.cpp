// Test-only host: serves the real dispatcher and one AppState over loopback HTTP without a window,
// so browser tests and scripted checks drive the real core. Never part of the shipped application.
//
//   brindlex-bridge-host serve [--port N] [--static DIR]
//   POST /invoke   {"cmd": NAME, "args": {...}}   authorization: Bearer TOKEN
//                  -> {"ok":true,"value":V} | {"ok":false,"error":E}
//   POST /invoke?cmd=NAME  (content-type application/octet-stream: the body is a raw byte payload)
//   GET  /commands  every command name of the dispatcher's table, as a JSON array
//   GET  /events   server-sent events {"event":NAME,"payload":P,"handlers":[IDS]} in emit order (token in the
//                  header or as the query parameter token=TOKEN), only events with a listener registered through "plugin:event|listen"
//                  (the page's handler ids, as the window delivers them)
//   GET  /...      files inside DIR when --static is given (the built page); its HTML pages load the
//                  shell's page additions first (GET /__brindlex/page-additions.js), as in the window
//   A request body over 64 MiB is answered 413.
//   The shell's own operations ("plugin:AREA|OP" on /invoke) are answered from a test's script
//   (shell_script.h); with the bearer token:
//   POST   /shell-script  {"answers": {"dialog|open": {"value": V} | {"error": E}, ...}}
//   GET    /shell-calls   [{"op": OP, "args": ARGS}, ...] in call order;  DELETE /shell-calls clears
//   POST   /shell-emit    {"event": NAME, "payload": P}: pushed to /events like a core event
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <filesystem>
#include <list>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <openssl/crypto.h>

#include "commands/bridge.h"
#include "commands/command.h"
#include "model/json_writer.h"
#include "platform/paths.h"
#include "shell/page/event_listeners.h"
#include "shell/page/frame_documents.h"
#include "shell/page/grants.h"
#include "shell/page/page_additions.h"
#include "shell_script.h"
#include "state/app_state.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using nlohmann::json;

namespace {

struct EventStream {
  std::deque<std::string> queue;
  asio::steady_timer wake;
  bool closed = false;
  explicit EventStream(asio::io_context& ctx) : wake(ctx, asio::steady_timer::time_point::max()) {}
};

// The host's `app`: events go to every open /events stream, in emit order, via the main context.
class HostApp : public brindlex::AppHandle {
 public:
  explicit HostApp(asio::io_context& main) : main_(main) {}

  void emit(std::string_view event, std::string payload_json) override {
    asio::post(main_, [this, event = std::string(event), payload_json = std::move(payload_json)] {
      // As in the window: only to the handlers registered when the event is handed on.
      const auto handlers = listeners_.handlers_of(event);
      if (handlers.empty()) return;
      const std::string line = "{\"event\":" + brindlex::json_quote(event) + ",\"payload\":" + payload_json +
                               ",\"handlers\":" + json(handlers).dump() + "}";
      for (auto& s : streams_) {
        s->queue.push_back(line);
        s->wake.cancel();
      }
    });
  }
  brindlex::Result<std::filesystem::path> app_data_dir() override { return brindlex::platform_app_data_dir(); }
  brindlex::Result<std::filesystem::path> download_dir() override { return brindlex::platform_download_dir(); }

  std::set<std::shared_ptr<EventStream>> streams_;  // touched on the main context only
  brindlex::shell::EventListeners listeners_;

 private:
  asio::io_context& main_;
};

// A frame document being sent, as the sender holds it. A document the store has let go of stays alive
// while its reader holds it: those are bounded in all, the stalest reader going first.
struct FrameReader {
  std::string path;
  std::shared_ptr<const std::string> html;
  std::chrono::steady_clock::time_point progress;
  beast::tcp_stream* stream;
  bool dropped = false;
};

struct Host {
  asio::io_context& main;
  std::string token;
  std::shared_ptr<HostApp> app;
  brindlex::SharedAppState state;
  std::optional<std::filesystem::path> static_dir;
  bridge_host::ShellScript shell;
  brindlex::shell::FrameDocuments frame_documents;
  std::list<std::shared_ptr<FrameReader>> frame_readers;  // touched on the main context only
};

constexpr std::size_t BODY_LIMIT = 64u << 20;  // a message frame's document is as long as its message
// A write that makes no progress this long ends its connection.
constexpr std::chrono::seconds WRITE_TIME_OUT{30};

// Beyond the bound for documents held only by their readers, closes the readers that made no
// progress longest; what they hold goes once their pending write has ended.
void bound_frame_readers(Host& host) {
  std::vector<std::shared_ptr<FrameReader>> evicted;
  std::set<const std::string*> counted;
  std::size_t held = 0;
  for (auto& r : host.frame_readers) {
    if (r->dropped || host.frame_documents.get(r->path) == r->html) continue;
    evicted.push_back(r);
    if (counted.insert(r->html.get()).second) held += r->html->size();
  }
  std::sort(evicted.begin(), evicted.end(), [](const auto& a, const auto& b) { return a->progress < b->progress; });
  for (auto& r : evicted) {
    if (held <= brindlex::shell::FrameDocuments::MAX_BYTES) break;
    r->dropped = true;
    r->stream->socket().close();
    bool shared = std::any_of(evicted.begin(), evicted.end(), [&](const auto& o) { return !o->dropped && o->html == r->html; });
    if (!shared) held -= r->html->size();
  }
}

constexpr std::string_view PAGE_ADDITIONS_PATH = "/__brindlex/page-additions.js";

bool token_matches(const Host& host, std::string_view presented) {
  return presented.size() == host.token.size() &&
         CRYPTO_memcmp(presented.data(), host.token.data(), presented.size()) == 0;
}

// The token as the header "Bearer TOKEN", or as the query parameter named exactly "token".
bool authorized(const Host& host, const http::request<http::string_body>& req) {
  auto it = req.find(http::field::authorization);
  if (it != req.end()) {
    std::string_view v(it->value().data(), it->value().size());
    if (v.starts_with("Bearer ") && token_matches(host, v.substr(7))) return true;
  }
  std::string_view target(req.target().data(), req.target().size());
  auto q = target.find('?');
  if (q == std::string_view::npos) return false;
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view param = query.substr(0, amp);
    if (param.starts_with("token=") && token_matches(host, param.substr(6))) return true;
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
  }
  return false;
}

std::string content_type_for(const std::filesystem::path& p) {
  auto ext = p.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".png") return "image/png";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".ico") return "image/x-icon";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

using Response = http::response<http::string_body>;

Response make_response(const http::request<http::string_body>& req, http::status status, std::string body,
                       std::string type = "application/json") {
  Response res{status, req.version()};
  res.set(http::field::content_type, type);
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

// The posted call is read by the core's bridge; a body of type application/octet-stream is a raw byte
// payload as the arguments of the command named in ?cmd=NAME.
brindlex::Result<brindlex::BridgeCall> read_posted_call(const http::request<http::string_body>& req) {
  auto type = req.find(http::field::content_type);
  if (type != req.end() && std::string_view(type->value().data(), type->value().size())
                               .starts_with("application/octet-stream")) {
    std::string_view target(req.target().data(), req.target().size());
    auto q = target.find("?cmd=");
    if (q == std::string_view::npos) return brindlex::fail(std::string(brindlex::INVALID_BRIDGE_MESSAGE));
    auto name = target.substr(q + 5);
    return brindlex::read_bridge_call(json{{"cmd", std::string(name.substr(0, name.find('&')))}}, true);
  }
  return brindlex::read_bridge_call(std::string_view(req.body()));
}

// A command's answer: the whole response, or a value that is sent inside its envelope as it lies (a
// message body of megabytes is not moved along to make room for the envelope's head).
struct InvokeAnswer {
  Response res;
  std::optional<std::string> value;
};

asio::awaitable<beast::error_code> send_value(beast::tcp_stream& stream, const http::request<http::string_body>& req,
                                              const std::string& value) {
  // The head make_response gives the same envelope as one text.
  http::response<http::empty_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(req.keep_alive());
  res.content_length(brindlex::BRIDGE_VALUE_HEAD.size() + value.size() + brindlex::BRIDGE_VALUE_TAIL.size());
  std::ostringstream head;
  head << res.base();
  const std::string head_text = std::move(head).str();
  // In one write: a second small write would wait for the peer to acknowledge the first.
  const std::array<asio::const_buffer, 4> pieces{asio::buffer(head_text), asio::buffer(brindlex::BRIDGE_VALUE_HEAD),
                                                 asio::buffer(value), asio::buffer(brindlex::BRIDGE_VALUE_TAIL)};
  beast::error_code ec;
  co_await asio::async_write(stream, pieces, asio::redirect_error(asio::use_awaitable, ec));
  co_return ec;
}

asio::awaitable<InvokeAnswer> invoke(Host& host, const http::request<http::string_body>& req) {
  auto call = read_posted_call(req);
  if (!call) {
    co_return InvokeAnswer{make_response(req, http::status::ok, brindlex::bridge_envelope(brindlex::fail(call.error()))),
                           {}};
  }
  auto answer = std::make_shared<std::optional<brindlex::Answer>>();
  auto done = std::make_shared<asio::steady_timer>(host.main, asio::steady_timer::time_point::max());
  asio::io_context& main = host.main;
  if (auto shell_op = brindlex::shell::shell_operation_of(call->cmd)) {
    const json args = call->args ? *call->args : json::object();
    const std::string op(*shell_op);
    brindlex::Answer answer = brindlex::fail("");
    if (op == "event|listen" || op == "event|unlisten") {
      // The host's own registry, as the window's: not a scripted answer.
      if (auto st = host.shell.admit(op); !st) {
        answer = brindlex::fail(st.error());
      } else if (op == "event|listen") {
        auto id = host.app->listeners_.listen(args);
        answer = id ? brindlex::Answer(std::to_string(*id)) : brindlex::Answer(brindlex::fail(id.error()));
      } else {
        auto st2 = host.app->listeners_.unlisten(args);
        answer = st2 ? brindlex::Answer(std::string("null")) : brindlex::Answer(brindlex::fail(st2.error()));
      }
    } else {
      answer = host.shell.call(op, args);
    }
    co_return InvokeAnswer{make_response(req, http::status::ok, brindlex::bridge_envelope(answer)), {}};
  }
  brindlex::run_bridge_call(brindlex::dispatch_command, std::move(*call), host.app, host.state,
                            [answer, done, &main](brindlex::Answer a) {
                              // May arrive from a runtime worker: settle on the main context.
                              asio::post(main, [answer, done, a = std::move(a)]() mutable {
                                *answer = std::move(a);
                                done->cancel();
                              });
                            });
  while (!*answer) {
    beast::error_code ec;
    co_await done->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (**answer) co_return InvokeAnswer{{}, std::move(***answer)};
  co_return InvokeAnswer{make_response(req, http::status::ok, brindlex::bridge_envelope(std::move(**answer))), {}};
}

// Every command name of the dispatcher's table, as a JSON array.
Response command_names(const http::request<http::string_body>& req) {
  json names = json::array();
  for (const auto& n : brindlex::command_table().names()) names.push_back(n);
  return make_response(req, http::status::ok, names.dump());
}

// The file of DIR that a target names, or nothing when it names none inside DIR: a target such as
// "//etc/passwd" would otherwise replace DIR, as an absolute path does when joined.
std::optional<std::filesystem::path> static_file(const std::filesystem::path& dir, std::string_view path) {
  if (!path.starts_with('/') || path.find("..") != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  const auto root = std::filesystem::canonical(dir, ec);
  if (ec) return std::nullopt;
  std::filesystem::path relative(path.substr(1));
  if (relative.has_root_path()) return std::nullopt;
  auto file = std::filesystem::weakly_canonical(root / relative, ec);
  if (ec) return std::nullopt;
  auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (r != root.end()) return std::nullopt;
  return file;
}

std::optional<Response> serve_static(Host& host, const http::request<http::string_body>& req) {
  if (!host.static_dir) return std::nullopt;
  std::string path(req.target().data(), req.target().size());
  path = path.substr(0, path.find('?'));
  auto found = static_file(*host.static_dir, path);
  if (!found) return std::nullopt;
  std::filesystem::path file = *found;
  if (path == "/" || !std::filesystem::is_regular_file(file)) file = *host.static_dir / "index.html";
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string body = ss.str();
  if (file.extension() == ".html") {
    // Before any script of the page, as the window injects it at document start.
    const auto head = body.find("<head>");
    if (head != std::string::npos) {
      body.insert(head + 6, "<script src=\"" + std::string(PAGE_ADDITIONS_PATH) + "\"></script>");
    }
  }
  auto res = make_response(req, http::status::ok, std::move(body), content_type_for(file));
  // In the window its navigation rule keeps every frame of the page on the documents the page gives
  // it; here the browser does: a frame of the page loads only one of those documents, so a link
  // followed in a message goes nowhere.
  if (file.extension() == ".html") {
    auto at = req.find(http::field::host);
    std::string where = at == req.end() ? "" : std::string(at->value());
    // An address and a port, nothing that would end the directive.
    if (where.empty() || where.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz.:[]-") != std::string::npos) {
      where = "127.0.0.1";
    }
    res.set("Content-Security-Policy",
            "frame-src http://" + where + std::string(brindlex::shell::FRAME_DOCUMENTS_PATH) + "/");
  }
  return res;
}

asio::awaitable<void> stream_events(Host& host, beast::tcp_stream& stream, const http::request<http::string_body>& req) {
  http::response<http::empty_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, "text/event-stream");
  res.set(http::field::cache_control, "no-store");
  res.chunked(true);
  http::response_serializer<http::empty_body> sr{res};
  co_await http::async_write_header(stream, sr, asio::use_awaitable);
  auto es = std::make_shared<EventStream>(host.main);
  host.app->streams_.insert(es);
  beast::error_code ec;
  // A comment line first, so clients know the stream is open before the first event.
  co_await asio::async_write(stream, http::make_chunk(asio::buffer(std::string(": open\n\n"))),
                             asio::redirect_error(asio::use_awaitable, ec));
  while (!ec) {
    while (!es->queue.empty() && !ec) {
      std::string frame = "data: " + es->queue.front() + "\n\n";
      es->queue.pop_front();
      co_await asio::async_write(stream, http::make_chunk(asio::buffer(frame)),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) break;
    es->wake.expires_at(asio::steady_timer::time_point::max());
    beast::error_code wait_ec;
    co_await es->wake.async_wait(asio::redirect_error(asio::use_awaitable, wait_ec));
  }
  host.app->streams_.erase(es);
}

// A frame document, in its pieces as the window's scheme sends them.
asio::awaitable<beast::error_code> send_frame_document(Host& host, beast::tcp_stream& stream,
                                                        const http::request<http::string_body>& req, std::string_view path,
                                                        std::shared_ptr<const std::string> document) {
  auto reader = std::make_shared<FrameReader>(
      FrameReader{std::string(path), std::move(document), std::chrono::steady_clock::now(), &stream});
  host.frame_readers.push_back(reader);
  struct Leave {
    Host& host;
    std::shared_ptr<FrameReader> reader;
    ~Leave() { host.frame_readers.remove(reader); }
  } leave{host, reader};
  const std::string& html = *reader->html;
  http::response<http::empty_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, "text/html; charset=utf-8");
  res.set(http::field::cache_control, "no-store");
  res.set("Content-Security-Policy", std::string(brindlex::shell::FRAME_DOCUMENT_POLICY));
  res.content_length(html.size());
  res.keep_alive(req.keep_alive());
  http::response_serializer<http::empty_body> head{res};
  beast::error_code ec;
  stream.expires_after(WRITE_TIME_OUT);
  co_await http::async_write_header(stream, head, asio::redirect_error(asio::use_awaitable, ec));
  asio::steady_timer gap(stream.get_executor());
  for (std::size_t at = 0; !ec && at < html.size();) {
    const auto piece = brindlex::shell::frame_piece(at, html.size());
    if (piece.wait_ms > 0) {
      gap.expires_after(std::chrono::milliseconds(piece.wait_ms));
      co_await gap.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    stream.expires_after(WRITE_TIME_OUT);
    co_await asio::async_write(stream, asio::buffer(html.data() + at, piece.size),
                               asio::redirect_error(asio::use_awaitable, ec));
    at += piece.size;
    reader->progress = std::chrono::steady_clock::now();
    if (reader->dropped && !ec) ec = asio::error::operation_aborted;
  }
  stream.expires_never();
  co_return ec;
}

// The documents of the page's message frames, as the window's scheme keeps them: the page puts and
// drops them with its token, a frame loads one by its address alone (send_frame_document).
using FrameAnswer = brindlex::shell::FrameDocumentAnswer;
FrameAnswer answer_frame_document(Host& host, http::request<http::string_body>& req, std::string_view path) {
  std::string_view method(req.method_string().data(), req.method_string().size());
  auto answer = brindlex::shell::answer_frame_document(host.frame_documents,
                                                       {method, path, authorized(host, req), std::move(req.body())});
  if (answer.kind == FrameAnswer::Kind::dropped || answer.kind == FrameAnswer::Kind::kept) bound_frame_readers(host);
  return answer;
}

Response frame_document_response(const http::request<http::string_body>& req, FrameAnswer answer) {
  switch (answer.kind) {
    case FrameAnswer::Kind::kept:
      return make_response(req, http::status::ok, *answer.bytes, "text/plain; charset=utf-8");
    case FrameAnswer::Kind::dropped:
      return make_response(req, http::status::no_content, "");
    case FrameAnswer::Kind::refused:
      return make_response(req, http::status::unauthorized, R"({"ok":false,"error":"unauthorized"})");
    case FrameAnswer::Kind::not_supported:
      return make_response(req, http::status::method_not_allowed, "");
    case FrameAnswer::Kind::serve:  // sent in its pieces by send_frame_document
    case FrameAnswer::Kind::not_found:
      break;
  }
  return make_response(req, http::status::not_found, "");
}

// The test's side of the shell stand-in: set the script, read the record, push window or updater events.
Response shell_control(Host& host, const http::request<http::string_body>& req, std::string_view path) {
  if (!authorized(host, req)) return make_response(req, http::status::unauthorized, R"({"ok":false,"error":"unauthorized"})");
  const auto bad = [&](const std::string& text) {
    return make_response(req, http::status::bad_request, "{\"ok\":false,\"error\":" + brindlex::json_quote(text) + "}");
  };
  if (path == "/shell-calls" && req.method() == http::verb::get) {
    return make_response(req, http::status::ok, host.shell.calls().dump());
  }
  if (path == "/shell-calls" && req.method() == http::verb::delete_) {
    host.shell.clear_calls();
    return make_response(req, http::status::ok, R"({"ok":true})");
  }
  if (req.method() != http::verb::post || (path != "/shell-script" && path != "/shell-emit")) {
    return make_response(req, http::status::not_found, "");
  }
  json body = json::parse(req.body(), nullptr, false);
  if (body.is_discarded()) return bad("body is not JSON");
  if (path == "/shell-script") {
    if (auto st = host.shell.set(body); !st) return bad(st.error());
  } else {
    if (!body.is_object() || !body.contains("event") || !body["event"].is_string()) return bad("event missing");
    host.app->emit(body["event"].get<std::string>(), body.value("payload", json()).dump());
  }
  return make_response(req, http::status::ok, R"({"ok":true})");
}

// Answers 413 to a body over the limit, then reads and drops what still comes for a while before
// closing: closing at once would reset the connection and could lose the answer.
asio::awaitable<void> refuse_too_large(beast::tcp_stream& stream, const http::request<http::string_body>& req) {
  Response res{http::status::payload_too_large, req.version()};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.keep_alive(false);
  res.body() = R"({"ok":false,"error":"the body is over 64 MiB"})";
  res.prepare_payload();
  beast::error_code ec;
  stream.expires_after(WRITE_TIME_OUT);
  co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream.expires_after(std::chrono::seconds(2));
  std::vector<char> sink(64 * 1024);
  while (!ec) co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<void> session(Host& host, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  // Beast reads as much as the buffer has room for, at most 64 KB: a buffer left at its first 512
  // bytes reads a frame document of megabytes in ten thousand reads.
  beast::flat_buffer buffer;
  buffer.reserve(64 * 1024);
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(BODY_LIMIT);
    beast::error_code ec;
    co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == http::error::body_limit) {
      co_await refuse_too_large(stream, parser.get());
      co_return;
    }
    if (ec) co_return;
    auto req = parser.release();
    std::string_view target(req.target().data(), req.target().size());
    std::string_view path = target.substr(0, target.find('?'));
    Response res;
    if (path == "/events" && req.method() == http::verb::get) {
      if (!authorized(host, req)) {
        res = make_response(req, http::status::unauthorized, R"({"ok":false,"error":"unauthorized"})");
      } else {
        co_await stream_events(host, stream, req);
        co_return;
      }
    } else if (path == "/invoke") {
      if (req.method() != http::verb::post) {
        res = make_response(req, http::status::method_not_allowed, "");
      } else if (!authorized(host, req)) {
        res = make_response(req, http::status::unauthorized, R"({"ok":false,"error":"unauthorized"})");
      } else {
        InvokeAnswer answer = co_await invoke(host, req);
        if (answer.value) {
          if (co_await send_value(stream, req, *answer.value) || !req.keep_alive()) co_return;
          continue;
        }
        res = std::move(answer.res);
      }
    } else if (path == PAGE_ADDITIONS_PATH && req.method() == http::verb::get) {
      res = make_response(req, http::status::ok, std::string(brindlex::shell::page_additions_script()),
                          "text/javascript");
    } else if (path.starts_with(brindlex::shell::FRAME_DOCUMENTS_PATH)) {
      auto answer = answer_frame_document(host, req, path);
      if (answer.kind == FrameAnswer::Kind::serve) {
        if (co_await send_frame_document(host, stream, req, path, std::move(answer.bytes)) || !req.keep_alive()) {
          co_return;
        }
        continue;
      }
      res = frame_document_response(req, std::move(answer));
    } else if (path.starts_with("/shell-")) {
      res = shell_control(host, req, path);
    } else if (path == "/commands" && req.method() == http::verb::get) {
      res = authorized(host, req)
                ? command_names(req)
                : make_response(req, http::status::unauthorized, R"({"ok":false,"error":"unauthorized"})");
    } else if (auto file = req.method() == http::verb::get ? serve_static(host, req) : std::nullopt) {
      res = std::move(*file);
    } else {
      res = make_response(req, http::status::not_found, "");
    }
    bool keep = res.keep_alive();
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
    if (ec || !keep) co_return;
  }
}

asio::awaitable<void> accept_loop(Host& host, tcp::acceptor& acceptor) {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) continue;
    asio::co_spawn(host.main, session(host, std::move(socket)), asio::detached);
  }
}

int usage() {
  std::cerr << "usage: brindlex-bridge-host serve [--port N] [--static DIR]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "serve") return usage();
  uint16_t port = 0;
  std::optional<std::filesystem::path> static_dir;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--port" && i + 1 < argc) {
      port = static_cast<uint16_t>(std::stoi(argv[++i]));
    } else if (a == "--static" && i + 1 < argc) {
      static_dir = std::filesystem::path(argv[++i]);
    } else {
      return usage();
    }
  }
  asio::io_context main_ctx(1);
  Host host{main_ctx, brindlex::new_uuid_v4(), std::make_shared<HostApp>(main_ctx), std::make_shared<brindlex::AppState>(),
            static_dir, {}, {}, {}};
  tcp::acceptor acceptor(main_ctx);
  try {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
  } catch (const std::exception& e) {
    std::cerr << "bridge-host: cannot listen: " << e.what() << "\n";
    return 1;
  }
  std::cout << "listening http://127.0.0.1:" << acceptor.local_endpoint().port() << " token=" << host.token
            << std::endl;
  asio::co_spawn(main_ctx, accept_loop(host, acceptor), asio::detached);
  asio::signal_set signals(main_ctx, SIGINT, SIGTERM);
  signals.async_wait([&](auto, int) { main_ctx.stop(); });
  main_ctx.run();
  return 0;
}
