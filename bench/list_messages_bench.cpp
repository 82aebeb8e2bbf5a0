// Times `list_messages` (limit 50) through the real dispatcher against an IMAP server, one call
// after another, then `search_messages` over the same folder, and prints the figures as "name value"
// lines for bench/run.
#include <utility>  // before asio

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using namespace brindlex;
using bench::BenchApp;
using bench::call;

}  // namespace

int main(int argc, char** argv) {
  auto [folder, iterations, app, state, account] = bench::folder_bench(argc, argv, "bench_list_messages");
  nlohmann::json args = {{"account", account}, {"folder", folder}, {"limit", 50}};

  // One warm-up call (also checks the answer once).
  auto first = call(app, state, "list_messages", args);
  if (!first) {
    std::fprintf(stderr, "bench: list_messages failed: %s\n", first.error().c_str());
    return 1;
  }
  auto rows = nlohmann::json::parse(*first);
  if (rows.size() != 50) {
    std::fprintf(stderr, "bench: expected 50 rows, got %zu\n", rows.size());
    return 1;
  }

  std::vector<double> ms;
  for (int i = 0; i < iterations; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = call(app, state, "list_messages", args);
    auto t1 = std::chrono::steady_clock::now();
    if (!r) {
      std::fprintf(stderr, "bench: list_messages failed: %s\n", r.error().c_str());
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("brindlex_median_ms %.3f\n", ms[ms.size() / 2]);
  std::printf("brindlex_min_ms %.3f\n", ms.front());
  std::printf("brindlex_max_ms %.3f\n", ms.back());
  std::printf("brindlex_top_uid %llu\n", static_cast<unsigned long long>(rows[0]["uid"].get<uint64_t>()));

  // A text search that every message of the folder matches, newest 50 answered.
  nlohmann::json search = {{"account", account}, {"folder", folder}, {"query", "message"}, {"limit", 50}};
  std::vector<double> search_ms;
  for (int i = 0; i < iterations + 1; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    auto r = call(app, state, "search_messages", search);
    auto t1 = std::chrono::steady_clock::now();
    if (!r || nlohmann::json::parse(*r).size() != 50) {
      std::fprintf(stderr, "bench: search_messages failed: %s\n", r ? r->c_str() : r.error().c_str());
      return 1;
    }
    if (i > 0) search_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(search_ms.begin(), search_ms.end());
  std::printf("search_median_ms %.3f\n", search_ms[search_ms.size() / 2]);
  std::fflush(stdout);
  // The runtime's worker threads are not joined; leave without running static destructors.
  std::_Exit(0);
}
