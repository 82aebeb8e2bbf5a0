/*
 * Carries events from commands to the page through a queue: emit adds under the mutex, and drain
 * delivers on the main loop. `scheduled_` keeps at most one drain pending, so three quick emits
 * share one batch.
 */
#include "shell/page_events.h"

#include <webkit2/webkit2.h>

#include "platform/paths.h"

namespace brindlex::shell {

void PageEvents::emit(std::string_view event, std::string payload_json) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    queue_.emplace_back(std::string(event), std::move(payload_json));
    schedule = !scheduled_;
    scheduled_ = true;
  }
  if (schedule) g_idle_add(&PageEvents::drain, this);
}

Result<std::filesystem::path> PageEvents::app_data_dir() { return platform_app_data_dir(); }
Result<std::filesystem::path> PageEvents::download_dir() { return platform_download_dir(); }

int PageEvents::drain(void* self_ptr) {
  auto* self = static_cast<PageEvents*>(self_ptr);
  std::deque<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(self->mutex_);
    // Taking the batch and clearing the flag under one lock means a later emit schedules a new
    // drain. Delivery then runs unlocked, so emit does not wait for it.
    batch.swap(self->queue_);
    self->scheduled_ = false;
  }
  for (auto& [event, payload] : batch) {
    if (!self->view_) continue;
    // Only to the handlers the page registered: an event nobody listens to is dropped here.
    const std::string js = self->listeners_.delivery_script(event, payload);
    if (js.empty()) continue;
    webkit_web_view_evaluate_javascript(self->view_, js.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  return G_SOURCE_REMOVE;
}

}  // namespace brindlex::shell
