// Times `list_messages` (limit 50) through the real dispatcher against an IMAP server, one call
// after another, and prints the figures as "name value" lines for bench/run.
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

#include "commands/command.h"

namespace {

namespace fs = std::filesystem;
using namespace brindlex;

class BenchApp : public AppHandle {
 public:
  explicit BenchApp(fs::path root) : root_(std::move(root)) {}
  void emit(std::string_view, std::string) override {}
  Result<fs::path> app_data_dir() override { return root_ / "data"; }
  Result<fs::path> download_dir() override { return root_ / "downloads"; }

 private:
  fs::path root_;
};

std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    std::fprintf(stderr, "bench: %s is not set (run bench/run)\n", name);
    std::exit(2);
  }
  return v;
}

Answer call(const std::shared_ptr<AppHandle>& app, const SharedAppState& state, const std::string& name,
            nlohmann::json args) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  CommandCall c;
  c.name = name;
  c.args = std::move(args);
  c.app = app;
  c.state = state;
  c.respond = [promise](Answer a) { promise->set_value(std::move(a)); };
  if (!dispatch_command(std::move(c))) return fail(not_found_text(name));
  return future.get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_list_messages FOLDER ITERATIONS DATA_DIR\n");
    return 2;
  }
  std::string folder = argv[1];
  int iterations = std::max(1, std::atoi(argv[2]));
  auto app = std::make_shared<BenchApp>(argv[3]);
  auto state = std::make_shared<AppState>();
  nlohmann::json account = {
      {"id", "bench-account"},
      {"email", env("BRINDLEX_TEST_IMAP_USER")},
      {"imap_host", std::getenv("BRINDLEX_TEST_IMAP_HOST") ? std::getenv("BRINDLEX_TEST_IMAP_HOST") : "localhost"},
      {"imap_port", std::stoi(env("BRINDLEX_TEST_IMAP_PORT"))},
      {"smtp_host", "localhost"},
      {"smtp_port", 465},
      {"username", env("BRINDLEX_TEST_IMAP_USER")},
      {"password", env("BRINDLEX_TEST_IMAP_PASS")},
  };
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
  std::fflush(stdout);
  // The runtime's worker threads are not joined; leave without running static destructors.
  std::_Exit(0);
}
