#pragma once
// The process-wide asynchronous runtime (Asio io_context on worker threads, started on first use)
// and the blocking pool that runs every IMAP, SMTP and OAuth operation, one job per call.
#include <utility>  // before asio: Boost 1.74 coroutines use std::exchange

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include <boost/asio.hpp>

#include "model/result.h"

namespace brindlex {

namespace asio = boost::asio;

// The runtime's io_context; its worker threads start on the first call.
asio::io_context& runtime_context();

// Starts a coroutine on the runtime and lets go of it.
void spawn_detached(std::function<asio::awaitable<void>()> body);

// The blocking pool: a job never waits for a free thread (the pool grows); idle threads are reused.
// Each job gets an id 1, 2, 3, ... An exception escaping the job is that job's "panic".
// Fails, with the job not kept, when no thread can be started for it (or the pool has stopped).
Status blocking_pool_submit(std::function<void(uint64_t task_id)> job);

// Before the process ends: stops the runtime and joins its threads, starts no further blocking job,
// and waits up to `grace` for the running ones to end, joining their threads. False when one was
// still running then (a hung server): the process must then end without static teardown.
bool runtime_shutdown(std::chrono::milliseconds grace);

// Ends the process with `code` after runtime_shutdown, so no worker is inside TLS or SQLite while
// static objects are torn down; without teardown when a worker would not stop.
[[noreturn]] void exit_process(int code);

namespace detail {
// How the pool starts a thread; tests put in one that fails.
using ThreadStart = std::thread (*)(std::function<void()> body);
void set_thread_start(ThreadStart start);
}  // namespace detail

// Writes "brindlex: {what}: {the exception's text}" to the log (standard error).
void log_failure(std::string_view what, std::exception_ptr e);

// "内部エラー: {}": a command body that threw, or a blocking task that failed.
std::string internal_error_text(std::string_view what);

// "task {} panicked with message \"...\"" or "task {} panicked".
std::string describe_panic(uint64_t task_id, std::exception_ptr e);

namespace detail {

// Starts op on the blocking pool; the handler gets op's result (or the panic text) on `executor`.
template <class T, class Executor, class Handler>
void start_blocking(std::function<Result<T>()> op, Executor executor, Handler handler) {
  auto shared_handler = std::make_shared<Handler>(std::move(handler));
  Status submitted = blocking_pool_submit([op = std::move(op), executor, shared_handler](uint64_t id) mutable {
    std::optional<Result<T>> result;
    try {
      result.emplace(op());
    } catch (...) {
      result.emplace(fail(internal_error_text(describe_panic(id, std::current_exception()))));
    }
    asio::post(executor, [shared_handler, r = std::move(*result)]() mutable { (*shared_handler)(std::move(r)); });
  });
  if (!submitted) {
    asio::post(executor, [shared_handler, e = internal_error_text(submitted.error())]() mutable {
      (*shared_handler)(Result<T>(fail(std::move(e))));
    });
  }
}

template <class T>
struct BlockingInitiation {
  template <class Handler>
  void operator()(Handler&& handler, std::function<Result<T>()> op) const {
    auto executor = asio::get_associated_executor(handler, runtime_context().get_executor());
    start_blocking<T>(std::move(op), executor, std::forward<Handler>(handler));
  }
};

}  // namespace detail

// Runs op once on the blocking pool and waits for it without holding a runtime thread.
// Returns op's result unchanged, or "内部エラー: task N panicked ..." when op threw.
// Not a coroutine itself: callers write `auto r = co_await run_blocking<T>(op);`.
template <class T>
auto run_blocking(std::function<Result<T>()> op) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(Result<T>)>(detail::BlockingInitiation<T>{},
                                                                              asio::use_awaitable, std::move(op));
}

// The one way a command body hands its work to the blocking pool:
//   Status done = co_await on_blocking_pool([&] { return imap_set_seen(a.account, a.folder, a.uid, a.seen); });
// g++ 12 can destroy a temporary of a co_await full-expression twice. So the operation should capture by
// reference only (a closure without anything to destroy; the caller's frame outlives the wait), it is
// moved into a named std::function here, and the awaited result is kept in a named value.
template <class F>
asio::awaitable<std::invoke_result_t<F&>> on_blocking_pool(F op) {
  using R = std::invoke_result_t<F&>;
  std::function<R()> job = std::move(op);
  R result = co_await run_blocking<typename R::value_type>(std::move(job));
  co_return std::move(result);
}

}  // namespace brindlex
