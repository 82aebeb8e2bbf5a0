#pragma once
// The events the core sends to the page: the one place their names are written, and the one way to
// send one.
#include <functional>
#include <string>
#include <string_view>

namespace brindlex {

// The assistant asks for a draft in the composer; payload: body, cc, in_reply_to, subject, to.
inline constexpr std::string_view EVENT_CREATE_DRAFT = "mcp:create-draft";
// The approval queue changed; payload: null.
inline constexpr std::string_view EVENT_PENDING_CHANGED = "mcp:pending-changed";
// An operation was added to the activity log; payload: the new entry.
inline constexpr std::string_view EVENT_ACTIVITY = "mcp:activity";

// Sends one event to every page: its name and its payload as JSON text ("null" for none). Callable
// from any thread, several at once; a failure to deliver is dropped.
using EventEmitter = std::function<void(std::string_view event, std::string payload_json)>;

}  // namespace brindlex
