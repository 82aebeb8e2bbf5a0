#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include "runtime/runtime.h"

namespace brindlex {
namespace {

template <class T>
Result<T> run_on_runtime(std::function<Result<T>()> op) {
  std::promise<Result<T>> done;
  auto fut = done.get_future();
  spawn_detached([&done, op]() -> asio::awaitable<void> {
    Result<T> r = co_await run_blocking<T>(op);
    done.set_value(std::move(r));
  });
  return fut.get();
}

TEST(RunBlocking, ReturnsTheOperationsResultUnchanged) {
  EXPECT_EQ(run_on_runtime<int>([] { return Result<int>(7); }), Result<int>(7));
  auto err = run_on_runtime<int>([] { return Result<int>(fail("フォルダ一覧の取得に失敗しました: x")); });
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error(), "フォルダ一覧の取得に失敗しました: x");
}

TEST(RunBlocking, AnEscapingExceptionBecomesThePanicText) {
  auto r = run_on_runtime<int>([]() -> Result<int> { throw std::runtime_error("boom \"quoted\""); });
  ASSERT_FALSE(r);
  const std::string prefix = "内部エラー: task ";
  ASSERT_TRUE(r.error().starts_with(prefix)) << r.error();
  EXPECT_TRUE(r.error().ends_with(" panicked with message \"boom \\\"quoted\\\"\"")) << r.error();
  auto silent = run_on_runtime<int>([]() -> Result<int> { throw 42; });
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().ends_with(" panicked")) << silent.error();
}

// A handler that throws on the runtime (as a library's completion can, on a peer's input) is
// logged; the runtime's threads go on and the process stays.
TEST(Runtime, AHandlerThatThrowsDoesNotEndTheProcess) {
  for (int i = 0; i < 32; ++i) asio::post(runtime_context(), [] { throw std::length_error("field value too large"); });
  for (int i = 0; i < 32; ++i) EXPECT_EQ(run_on_runtime<int>([i] { return Result<int>(i); }), Result<int>(i));
}

TEST(RunBlocking, TaskIdsArePositiveAndDistinct) {
  EXPECT_EQ(describe_panic(1, nullptr), "task 1 panicked");
  // The ids the pool hands its jobs, not only how one is written.
  constexpr int n = 16;
  std::mutex mu;
  std::set<uint64_t> ids;
  std::promise<void> all;
  std::atomic<int> done{0};
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(blocking_pool_submit([&](uint64_t id) {
      {
        std::lock_guard lock(mu);
        ids.insert(id);
      }
      if (++done == n) all.set_value();
    }));
  }
  all.get_future().wait();
  std::lock_guard lock(mu);
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(n)) << "every job gets its own id";
  EXPECT_EQ(ids.count(0), 0u) << "ids start at 1";
  // The panic text names the failing job's own id.
  auto r = run_on_runtime<int>([]() -> Result<int> { throw 1; });
  ASSERT_FALSE(r);
  const std::string id_text = r.error().substr(std::string("内部エラー: task ").size());
  EXPECT_GT(std::stoull(id_text), 0u) << r.error();
}

TEST(BlockingPool, GrowsSoBlockedJobsNeverStarveOthers) {
  // Eight jobs that wait for each other can only finish when all run at once.
  constexpr int n = 24;
  std::atomic<int> arrived{0};
  std::promise<void> all;
  auto all_fut = all.get_future().share();
  std::vector<std::future<Result<int>>> results;
  for (int i = 0; i < n; ++i) {
    results.push_back(std::async(std::launch::async, [&, i] {
      return run_on_runtime<int>([&, i]() -> Result<int> {
        if (++arrived == n) all.set_value();
        all_fut.wait();
        return i;
      });
    }));
  }
  for (int i = 0; i < n; ++i) EXPECT_EQ(results[i].get(), Result<int>(i));
}

// The pool's edges: a thread that cannot be started, and the end of the process. Each case runs in a
// fresh process (death-test style "threadsafe"), since the pool is process-wide.
std::thread no_thread(std::function<void()>) {
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

class PoolLifecycle : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(PoolLifecycle, AThreadThatCannotStartAnswersTheInternalErrorAndKeepsNothingQueued) {
  EXPECT_EXIT(
      {
        std::atomic<bool> ran{false};
        detail::set_thread_start(&no_thread);
        auto failed = run_on_runtime<int>([&] {
          ran = true;
          return Result<int>(1);
        });
        const bool answered = !failed && failed.error().starts_with("内部エラー: failed to spawn thread: ");
        detail::set_thread_start(nullptr);
        auto next = run_on_runtime<int>([] { return Result<int>(7); });
        // The refused job never runs later on a thread started for another.
        std::_Exit(answered && next == Result<int>(7) && !ran ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PoolLifecycle, ShutdownJoinsWorkersAndStartsNothingAfter) {
  EXPECT_EXIT(
      {
        auto done = run_on_runtime<int>([] { return Result<int>(1); });
        const bool stopped = runtime_shutdown(std::chrono::seconds(10));
        const bool refused = !blocking_pool_submit([](uint64_t) {});
        std::_Exit(done && stopped && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PoolLifecycle, AJobThatNeverEndsDoesNotKeepTheProcessFromEnding) {
  EXPECT_EXIT(
      {
        std::promise<void> started;
        std::promise<void> never;
        auto never_set = never.get_future().share();
        (void)blocking_pool_submit([&started, never_set](uint64_t) {
          started.set_value();
          never_set.wait();  // a server that never answers
        });
        started.get_future().wait();
        if (runtime_shutdown(std::chrono::milliseconds(100))) std::_Exit(2);  // it cannot have joined
        exit_process(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace brindlex
