#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <set>
#include <stdexcept>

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

TEST(RunBlocking, TaskIdsArePositiveAndDistinct) {
  EXPECT_EQ(describe_panic(1, nullptr), "task 1 panicked");
  // The ids the pool hands its jobs, not only how one is written.
  constexpr int n = 16;
  std::mutex mu;
  std::set<uint64_t> ids;
  std::promise<void> all;
  std::atomic<int> done{0};
  for (int i = 0; i < n; ++i) {
    blocking_pool_submit([&](uint64_t id) {
      {
        std::lock_guard lock(mu);
        ids.insert(id);
      }
      if (++done == n) all.set_value();
    });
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

}  // namespace
}  // namespace brindlex
