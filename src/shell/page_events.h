#pragma once
// The `app` handle of the commands in the window: events to the page in emit order, to the handlers
// the page registered, and the known folders.
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "commands/command.h"
#include "shell/page/event_listeners.h"

typedef struct _WebKitWebView WebKitWebView;

namespace brindlex::shell {

class PageEvents final : public AppHandle {
 public:
  void attach(WebKitWebView* view) { view_ = view; }
  void detach() { view_ = nullptr; }
  EventListeners& listeners() { return listeners_; }

  void emit(std::string_view event, std::string payload_json) override;
  Result<std::filesystem::path> app_data_dir() override;
  Result<std::filesystem::path> download_dir() override;

 private:
  static int drain(void* self_ptr);

  WebKitWebView* view_ = nullptr;
  EventListeners listeners_;
  std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool scheduled_ = false;
};

}  // namespace brindlex::shell
