// The assistant server as the page sees it: its status, start and stop.
#include <utility>  // before asio

#include "commands/command.h"
#include "mcp/mcp.h"
#include "mcp/server_control.h"
#include "model/json_writer.h"
#include "model/records_json.h"

namespace brindlex {

namespace {

Answer mcp_status(CommandCall& c, NoArgs&) { return mcp_status_to_json(mcp_status_snapshot(*c.state)); }

// The snapshot is taken after the stop call, so the page gets the status as it stands then and
// needs no second request.
Answer mcp_stop(CommandCall& c, NoArgs&) {
  mcp_stop_server(*c.state);
  return mcp_status_to_json(mcp_status_snapshot(*c.state));
}

struct StartArgs {
  // Stays nullopt when the page sends no port or null, and is handed to mcp_start_server like
  // that.
  std::optional<uint16_t> port;
};
constexpr ArgField<StartArgs> START_ARGS[] = {arg<&StartArgs::port>("port")};

asio::awaitable<Answer> mcp_start(CommandCall& c, StartArgs& a) {
  // The emitter holds its own shared reference to the handle, so it can be used after this call
  // has ended. With no handle, events are dropped.
  SharedAppHandle app = c.app;
  EventEmitter emitter = [app](std::string_view event, std::string payload_json) {
    if (app) app->emit(event, std::move(payload_json));
  };
  auto started = mcp_start_server(std::move(emitter), c.state, a.port);
  if (!started) co_return fail(std::move(started.error()));
  co_return mcp_status_to_json(mcp_status_snapshot(*c.state));
}

}  // namespace

void register_assistant_commands(CommandTable& t) {
  t.sync<NoArgs>("mcp_status", {}, mcp_status);
  t.sync<NoArgs>("mcp_stop", {}, mcp_stop);
  t.async<StartArgs>("mcp_start", START_ARGS, mcp_start);
}

}  // namespace brindlex
