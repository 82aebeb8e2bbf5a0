#pragma once
// Process start-up: assembles the shell, the shared state and the command handler, builds the
// application context on its own large-stack thread, then runs the window's main loop.
#include <functional>

#include "app/context.h"

namespace brindlex {

// Never returns: the process ends from the main loop, or with exit code 101 on a fatal start-up error.
[[noreturn]] void run();

using ContextBody = std::function<AppContext(EmbeddedAssets)>;
// run() with the context thread's body given: tests hand in a failing one.
[[noreturn]] void run_with_context_body(ContextBody body);

inline constexpr int FATAL_EXIT_CODE = 101;
inline constexpr const char* THREAD_FAILED_TEXT = "unable to create thread with 8MiB stack";
inline constexpr const char* CONTEXT_FAILED_TEXT = "creating the generated application context failed";
inline constexpr const char* RUN_FAILED_TEXT = "error while running the application";

}  // namespace brindlex
