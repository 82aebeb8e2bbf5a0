#include "app/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "commands/command.h"
#include "runtime/runtime.h"
#include "shell/plugins/close_request.h"
#include "shell/plugins/dialogs.h"
#include "shell/plugins/notifications.h"
#include "shell/plugins/system.h"
#include "shell/plugins/window_ops.h"
#include "shell/shell.h"
#include "shell/updater/updater_plugin.h"
#include "state/app_state.h"

namespace brindlex {

namespace {

[[noreturn]] void fatal(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(FATAL_EXIT_CODE);
}

struct ContextJob {
  ContextBody body;
  std::optional<EmbeddedAssets> assets;
  std::optional<AppContext> result;
};

void* context_thread_main(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  pthread_setname_np(pthread_self(), "bx-app-context");
  try {
    job->result.emplace(job->body(std::move(*job->assets)));
  } catch (...) {
    job->result.reset();
  }
  job->assets.reset();
  return nullptr;
}

}  // namespace

void run() { run_with_context_body(&context_thread_body); }

void run_with_context_body(ContextBody body) {
  // 1. The shell's builder with its defaults.
  shell::Builder builder;

  // 2. Plugins, in this order.
  builder.plugin(shell::app_plugin());
  builder.plugin(shell::event_plugin());
  builder.plugin(shell::window_plugin());
  builder.plugin(shell::opener_plugin());
  builder.plugin(shell::dialog_plugin());
  builder.plugin(shell::notification_plugin());
  builder.plugin(shell::updater_plugin());
  builder.plugin(shell::process_plugin());
  builder.plugin(shell::close_request_plugin());

  // 3. The one shared state, empty.
  if (auto st = builder.manage(std::make_shared<AppState>()); !st) fatal(std::string(RUN_FAILED_TEXT) + ": " + st.error());

  // 4. The only command handler.
  builder.invoke_handler(&dispatch_command);

  // 5. The asset provider from the tables generated at build time.
  ContextJob job{std::move(body), EmbeddedAssets(generated_assets()), std::nullopt};

  // 6. The context is one large generated computation: it gets its own thread with a big stack.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, &context_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(std::string(THREAD_FAILED_TEXT) + ": " + std::strerror(rc));

  // 7. The main thread only waits.
  pthread_join(thread, nullptr);
  if (!job.result) fatal(CONTEXT_FAILED_TEXT);

  // 8. The window, its web view, the plugins, the state and the handler.
  auto app = builder.build(std::move(*job.result));
  if (!app) fatal(std::string(RUN_FAILED_TEXT) + ": " + app.error());

  // 9. The main loop; the process ends when the last window closes or the page asks to exit.
  (*app)->run();
  // Workers may still be inside TLS or SQLite: they are stopped and joined before static teardown.
  exit_process(0);
}

}  // namespace brindlex
