#pragma once
// The page's event listeners, as it registers them with the shell's `event|listen`: an event goes to
// the page only for the handlers registered for it, in registration order; one nobody listens to is
// dropped. Shared by the window and the test bridge host, so both deliver alike.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/result.h"

namespace brindlex::shell {

class EventListeners {
 public:
  // {"event": NAME, "handler": N (the page's own id of its handler), "target"?: ...} -> the listener's
  // id, which a later unlisten names. Events of any source reach it.
  Result<unsigned> listen(const nlohmann::json& args);
  // {"event": NAME, "eventId": ID}; an id that is not registered (any more) is no error.
  Status unlisten(const nlohmann::json& args);
  // The page's handler ids registered for `event`, oldest first.
  std::vector<unsigned> handlers_of(std::string_view event) const;
  // A new page was loaded: the old page's listeners are gone with it.
  void clear();

  // The script that hands one event to the page's handlers, or empty when nobody listens.
  std::string delivery_script(std::string_view event, std::string_view payload_json) const;

 private:
  struct Entry {
    unsigned id;
    std::string event;
    unsigned handler;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  unsigned next_ = 0;
};

// The page's receiver of delivered events: `window.__brindlex_event(event, payload, handlerIds)`.
inline constexpr std::string_view PAGE_EVENT_RECEIVER = "__brindlex_event";

}  // namespace brindlex::shell
