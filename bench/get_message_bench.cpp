// Times `get_message` on one large message through the real dispatcher against an IMAP server, next
// to a raw fetch of the same bytes (`imap_fetch_raw`) and to the fetch with the parse
// (`imap_get_message`) in the same run, interleaved, each time once as a first open (no cached body)
// and once again; with a fourth argument `memory`, then runs six
// `get_message` calls at once and reads the process's resident memory: idle, peak, and 10 s after the
// last call. Prints "name value" lines for bench/run-big-message, one per sample.
#include <utility>  // before asio

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "bench_support.h"
#include "mail/imap/imap.h"
#include "model/record_readers.h"

namespace {

namespace fs = std::filesystem;
using namespace brindlex;
using bench::BenchApp;
using bench::call;
using Clock = std::chrono::steady_clock;

double rss_mib() {
  std::ifstream f("/proc/self/status");
  std::string key;
  while (f >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      f >> kb;
      return kb / 1024.0;
    }
    f.ignore(1 << 20, '\n');
  }
  return 0;
}

// Drops the cached bodies, so the next get_message stores its body as on a first open.
void forget_bodies(const fs::path& data_dir) {
  sqlite3* db = nullptr;
  if (sqlite3_open((data_dir / "cache.sqlite").c_str(), &db) == SQLITE_OK)
    sqlite3_exec(db, "DELETE FROM bodies", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

}  // namespace

int main(int argc, char** argv) {
  auto [folder, iterations, app, state, account] = bench::folder_bench(argc, argv, "bench_get_message");
  auto list = call(app, state, "list_messages", {{"account", account}, {"folder", folder}, {"limit", 1}});
  if (!list || nlohmann::json::parse(*list).empty()) {
    std::fprintf(stderr, "bench: no message in %s\n", folder.c_str());
    return 1;
  }
  uint32_t uid = nlohmann::json::parse(*list)[0]["uid"];
  nlohmann::json args = {{"account", account}, {"folder", folder}, {"uid", uid}};
  AccountConfig config = *account_config_from_value(account);

  const bool memory = argc > 4 && std::string(argv[4]) == "memory";
  double idle = rss_mib();
  std::vector<double> view_ms, first_ms, raw_ms, parse_ms;
  std::size_t raw_bytes = 0, answer_bytes = 0;
  for (int i = 0; i < iterations + 1; ++i) {  // the first round warms up
    auto t0 = Clock::now();
    auto raw = imap_fetch_raw(config, folder, uid);
    double r = ms_since(t0);
    if (!raw) {
      std::fprintf(stderr, "bench: fetch failed: %s\n", raw.error().c_str());
      return 1;
    }
    raw_bytes = raw->size();
    raw = {};
    t0 = Clock::now();
    auto parsed = imap_get_message(config, folder, uid);
    double p = ms_since(t0);
    if (!parsed) {
      std::fprintf(stderr, "bench: imap_get_message failed: %s\n", parsed.error().c_str());
      return 1;
    }
    parsed = {};
    forget_bodies(fs::path(argv[3]) / "data");
    t0 = Clock::now();
    auto first = call(app, state, "get_message", args);
    double f = ms_since(t0);
    t0 = Clock::now();
    auto body = call(app, state, "get_message", args);
    double v = ms_since(t0);
    if (!first || first != body) {
      std::fprintf(stderr, "bench: get_message failed or answered two texts\n");
      return 1;
    }
    if (!body) {
      std::fprintf(stderr, "bench: get_message failed: %s\n", body.error().c_str());
      return 1;
    }
    answer_bytes = body->size();
    if (i > 0) {
      raw_ms.push_back(r);
      parse_ms.push_back(p);
      first_ms.push_back(f);
      view_ms.push_back(v);
    }
  }
  std::printf("message_bytes %zu\n", raw_bytes);
  std::printf("answer_bytes %zu\n", answer_bytes);
  for (double v : first_ms) std::printf("get_message_first_ms %.3f\n", v);
  for (double v : view_ms) std::printf("get_message_ms %.3f\n", v);
  for (double v : parse_ms) std::printf("imap_get_message_ms %.3f\n", v);
  for (double v : raw_ms) std::printf("fetch_raw_ms %.3f\n", v);
  std::fflush(stdout);
  if (!memory) std::_Exit(0);

  // Six calls at once, resident memory sampled while they run.
  std::atomic<bool> running{true};
  double peak = rss_mib();
  std::thread sampler([&] {
    while (running) {
      peak = std::max(peak, rss_mib());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto t0 = Clock::now();
  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 6; ++i) calls.push_back(std::async(std::launch::async, [&] { return call(app, state, "get_message", args); }));
  for (auto& c : calls)
    if (!c.get()) return 1;
  double parallel_ms = ms_since(t0);
  running = false;
  sampler.join();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  std::printf("idle_rss_mib %.1f\n", idle);
  std::printf("parallel6_ms %.1f\n", parallel_ms);
  std::printf("parallel6_peak_rss_mib %.1f\n", peak);
  std::printf("after10s_rss_mib %.1f\n", rss_mib());
  malloc_trim(0);  // what is left after an explicit trim: memory the process still holds
  std::printf("after_trim_rss_mib %.1f\n", rss_mib());
  std::fflush(stdout);
  std::_Exit(0);
}
