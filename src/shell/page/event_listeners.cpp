#include "shell/page/event_listeners.h"

#include <algorithm>

namespace brindlex::shell {

namespace {

constexpr std::size_t MAX_LISTENERS = 4096;  // a page that leaks listeners must not grow the shell without end

// {"event": NAME, KEY: N}: the event's name and the number under KEY.
Result<std::pair<std::string, unsigned>> read_registration(const nlohmann::json& args, const char* key) {
  auto event = args.is_object() ? args.find("event") : args.end();
  if (!args.is_object() || event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty()) {
    return fail("the event name is missing");
  }
  auto id = args.find(key);
  if (id == args.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() > 0xffffffffu) {
    return fail(std::string("the ") + key + " is missing");
  }
  return std::pair{event->get<std::string>(), static_cast<unsigned>(id->get<std::uint64_t>())};
}

}  // namespace

Result<unsigned> EventListeners::listen(const nlohmann::json& args) {
  auto r = read_registration(args, "handler");
  if (!r) return fail(r.error());
  std::lock_guard lock(mutex_);
  if (entries_.size() >= MAX_LISTENERS) return fail("too many event listeners");
  entries_.push_back({++next_, std::move(r->first), r->second});
  return next_;
}

Status EventListeners::unlisten(const nlohmann::json& args) {
  auto r = read_registration(args, "eventId");
  if (!r) return fail(r.error());
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& e) { return e.id == r->second && e.event == r->first; });
  return {};
}

std::vector<unsigned> EventListeners::handlers_of(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<unsigned> out;
  for (const auto& e : entries_) {
    if (e.event == event) out.push_back(e.handler);
  }
  return out;
}

void EventListeners::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

std::string EventListeners::delivery_script(std::string_view event, std::string_view payload_json) const {
  const auto handlers = handlers_of(event);
  if (handlers.empty()) return {};
  const auto quote = [](std::string_view s) {
    return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  const std::string receiver = "window." + std::string(PAGE_EVENT_RECEIVER);
  // The payload goes as a JSON text and is parsed in the page: the emitter's text is never run as script.
  return receiver + "&&" + receiver + "(" + quote(event) + ",JSON.parse(" + quote(payload_json) + ")," +
         nlohmann::json(handlers).dump() + ");";
}

}  // namespace brindlex::shell
