#include "mcp/mcp.h"

#include <mutex>

#include "oauth/oauth.h"
#include "runtime/runtime.h"

namespace brindlex {
namespace {

using tcp = asio::ip::tcp;

// The sending end of the one-shot shutdown signal: firing it, or dropping the last copy of the
// handle that holds it, starts the server's graceful shutdown.
class ShutdownSender {
 public:
  explicit ShutdownSender(std::function<void()> fire) : fire_(std::move(fire)) {}
  ~ShutdownSender() { send(); }
  void send() {
    std::call_once(once_, [this] {
      if (fire_) fire_();
    });
  }

 private:
  std::function<void()> fire_;
  std::once_flag once_;
};

std::string bind_failure(std::optional<uint16_t> port, const boost::system::error_code& ec) {
  if (port) {
    return "ポート " + std::to_string(*port) + " での MCP サーバー起動に失敗しました。別のアプリが使用中の可能性があります（" +
           ec.message() + "）";
  }
  return "MCP サーバーの起動に失敗しました: " + ec.message();
}

}  // namespace

Status mcp_start_server(EventEmitter emitter, SharedAppState state, std::optional<uint16_t> port) {
  {
    std::lock_guard lock(state->mcp_server_lock);
    if (state->mcp_server) return {};
  }
  std::string token = new_uuid_v4();

  boost::system::error_code ec;
  tcp::acceptor acceptor(runtime_context());
  tcp::endpoint wanted(asio::ip::address_v4::loopback(), port.value_or(0));
  acceptor.open(wanted.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(wanted, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(bind_failure(port, ec));

  tcp::endpoint bound = acceptor.local_endpoint(ec);
  if (ec) return fail(SIGNIN_PORT_ERROR + ec.message());  // the same text as the sign-in listener

  McpState server_state{token, state, std::move(emitter), std::make_shared<const McpMail>(default_mcp_mail()),
                        McpLimits{}, nullptr};
  auto stop = mcp_serve(std::move(acceptor), std::move(server_state));
  auto sender = std::make_shared<ShutdownSender>(std::move(stop));

  McpServerHandle handle;
  handle.shutdown = [sender] { sender->send(); };
  handle.token = token;
  handle.port = bound.port();
  std::optional<McpServerHandle> replaced;
  {
    std::lock_guard lock(state->mcp_server_lock);
    // A racing start that stored first loses its handle here; dropping it shuts that server down.
    replaced = std::exchange(state->mcp_server, std::move(handle));
  }
  return {};
}

}  // namespace brindlex
