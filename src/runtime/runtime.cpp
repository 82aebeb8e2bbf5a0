#include "runtime/runtime.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "model/json_writer.h"

namespace brindlex {

namespace {

unsigned usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

class Runtime {
 public:
  Runtime() : guard_(asio::make_work_guard(ctx_)) {
    // No more threads than the CPUs the process may run on: more only contend for them.
    unsigned n = std::max(2u, std::min(8u, usable_cpus()));
    for (unsigned i = 0; i < n; ++i) {
      std::thread([this] { ctx_.run(); }).detach();
    }
  }
  asio::io_context& context() { return ctx_; }

 private:
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
};

// Grows whenever every thread is busy, so a long sign-in or a hung server never starves another call;
// idle threads wait a while for new jobs before they end.
class BlockingPool {
 public:
  void submit(std::function<void(uint64_t)> job) {
    uint64_t id = next_id_.fetch_add(1) + 1;
    std::unique_lock lock(mu_);
    queue_.push_back({id, std::move(job)});
    if (idle_ >= queue_.size()) {
      cv_.notify_one();
      return;
    }
    std::thread([this] { worker(); }).detach();
  }

 private:
  struct Job {
    uint64_t id;
    std::function<void(uint64_t)> fn;
  };

  void worker() {
    std::unique_lock lock(mu_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        bool woke = cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !queue_.empty(); });
        --idle_;
        if (!woke) return;
      }
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job.fn(job.id);
      lock.lock();
    }
  }

  std::atomic<uint64_t> next_id_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> queue_;
  std::size_t idle_ = 0;
};

Runtime& runtime() {
  static Runtime* rt = new Runtime();  // lives to process end; worker threads never join
  return *rt;
}

BlockingPool& pool() {
  static BlockingPool* p = new BlockingPool();
  return *p;
}

}  // namespace

asio::io_context& runtime_context() { return runtime().context(); }

void spawn_detached(std::function<asio::awaitable<void>()> body) {
  asio::co_spawn(
      runtime_context(),
      [body = std::move(body)]() -> asio::awaitable<void> { co_await body(); }, asio::detached);
}

void blocking_pool_submit(std::function<void(uint64_t task_id)> job) { pool().submit(std::move(job)); }

std::string internal_error_text(std::string_view what) { return "内部エラー: " + std::string(what); }

std::string describe_panic(uint64_t task_id, std::exception_ptr e) {
  std::string base = "task " + std::to_string(task_id) + " panicked";
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return base + " with message " + json_quote(ex.what());
  } catch (const char* msg) {
    return base + " with message " + json_quote(msg);
  } catch (const std::string& msg) {
    return base + " with message " + json_quote(msg);
  } catch (...) {
  }
  return base;
}

}  // namespace brindlex
