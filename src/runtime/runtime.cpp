#include "runtime/runtime.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "model/json_writer.h"

namespace brindlex {

namespace {

std::thread start_std_thread(std::function<void()> body) { return std::thread(std::move(body)); }
std::atomic<detail::ThreadStart> g_thread_start{&start_std_thread};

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
    for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { serve(); });
  }
  asio::io_context& context() { return ctx_; }

  // A handler that throws is logged and the thread goes on: no peer's input ends the process.
  void serve() {
    for (;;) {
      try {
        ctx_.run();
        return;
      } catch (...) {
        log_failure("a runtime handler failed", std::current_exception());
      }
    }
  }

  // Handlers are short (coroutine steps); what waits on the blocking pool is abandoned.
  void stop() {
    guard_.reset();
    ctx_.stop();
    for (auto& t : threads_) {
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    }
  }

 private:
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// Grows whenever every thread is busy, so a long sign-in or a hung server never starves another call;
// idle threads wait a while for new jobs before they end.
class BlockingPool {
 public:
  Status submit(std::function<void(uint64_t)> job) {
    uint64_t id = next_id_.fetch_add(1) + 1;
    std::unique_lock lock(mu_);
    if (stopping_) return fail("the blocking pool has stopped");
    reap();
    queue_.push_back({id, std::move(job)});
    if (idle_ >= queue_.size()) {
      cv_.notify_one();
      return {};
    }
    try {
      threads_.push_back(g_thread_start.load()([this] { worker(); }));
      ++live_;
    } catch (const std::system_error& e) {
      // Nothing is left behind that no thread would ever run.
      queue_.pop_back();
      return fail(std::string("failed to spawn thread: ") + e.what());
    }
    return {};
  }

  bool shutdown(std::chrono::milliseconds grace) {
    std::unique_lock lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    if (!done_cv_.wait_for(lock, grace, [this] { return live_ == 0; })) return false;
    reap();
    std::vector<std::thread> rest = std::move(threads_);
    threads_.clear();
    lock.unlock();
    for (auto& t : rest) {
      if (t.joinable()) t.join();
    }
    return true;
  }

 private:
  struct Job {
    uint64_t id;
    std::function<void(uint64_t)> fn;
  };

  void worker() {
    std::unique_lock lock(mu_);
    for (;;) {
      while (queue_.empty() && !stopping_) {
        ++idle_;
        bool woke = cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !queue_.empty() || stopping_; });
        --idle_;
        if (!woke) break;
      }
      // Queued jobs do not start once the process is ending; their commands are never answered.
      if (queue_.empty() || stopping_) break;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job.fn(job.id);
      lock.lock();
    }
    finished_.push_back(std::this_thread::get_id());
    --live_;
    done_cv_.notify_all();
  }

  // Joins the threads that have left their loop; called with the lock held.
  void reap() {
    for (auto id : finished_) {
      for (auto it = threads_.begin(); it != threads_.end(); ++it) {
        if (it->get_id() == id) {
          it->join();
          threads_.erase(it);
          break;
        }
      }
    }
    finished_.clear();
  }

  std::atomic<uint64_t> next_id_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::deque<Job> queue_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;
  std::size_t idle_ = 0;
  std::size_t live_ = 0;
  bool stopping_ = false;
};

std::atomic<Runtime*> g_runtime{nullptr};

Runtime& runtime() {
  static Runtime* rt = [] {
    auto* r = new Runtime();  // never destroyed: runtime_shutdown stops it before the process ends
    g_runtime = r;
    return r;
  }();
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

Status blocking_pool_submit(std::function<void(uint64_t task_id)> job) { return pool().submit(std::move(job)); }

bool runtime_shutdown(std::chrono::milliseconds grace) {
  if (Runtime* rt = g_runtime.load()) rt->stop();
  return pool().shutdown(grace);
}

void exit_process(int code) {
  std::fflush(nullptr);
  constexpr std::chrono::seconds GRACE{5};
  if (!runtime_shutdown(GRACE)) std::_Exit(code);
  std::exit(code);
}

void detail::set_thread_start(ThreadStart start) { g_thread_start = start ? start : &start_std_thread; }

void log_failure(std::string_view what, std::exception_ptr e) {
  std::string line = "brindlex: " + std::string(what);
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    line += std::string(": ") + ex.what();
  } catch (...) {
  }
  line += "\n";
  std::fputs(line.c_str(), stderr);
}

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
