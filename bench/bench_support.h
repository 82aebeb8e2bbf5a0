#pragma once
// What the benchmarks share: an application handle over a temp folder, the test server's account
// from the harness variables, and a command call through the real dispatcher.
#include <utility>  // before asio

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command.h"

namespace brindlex::bench {

class BenchApp : public AppHandle {
 public:
  explicit BenchApp(std::filesystem::path root) : root_(std::move(root)) {}
  void emit(std::string_view, std::string) override {}
  Result<std::filesystem::path> app_data_dir() override { return root_ / "data"; }
  Result<std::filesystem::path> download_dir() override { return root_ / "downloads"; }

 private:
  std::filesystem::path root_;
};

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) {
    std::fprintf(stderr, "bench: %s is not set (run the bench/run scripts)\n", name);
    std::exit(2);
  }
  return v;
}

// The `account` argument for the harness's IMAP user.
inline nlohmann::json account() {
  const char* host = std::getenv("BRINDLEX_TEST_IMAP_HOST");
  return {
      {"id", "bench-account"},
      {"email", env("BRINDLEX_TEST_IMAP_USER")},
      {"imap_host", host ? host : "localhost"},
      {"imap_port", std::stoi(env("BRINDLEX_TEST_IMAP_PORT"))},
      {"smtp_host", "localhost"},
      {"smtp_port", 465},
      {"username", env("BRINDLEX_TEST_IMAP_USER")},
      {"password", env("BRINDLEX_TEST_IMAP_PASS")},
  };
}

// What a benchmark of one command over a folder starts from; its command line is
// FOLDER ITERATIONS DATA_DIR.
struct FolderBench {
  std::string folder;
  int iterations = 1;
  std::shared_ptr<BenchApp> app;
  SharedAppState state;
  nlohmann::json account;
};

inline FolderBench folder_bench(int argc, char** argv, const char* name) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FOLDER ITERATIONS DATA_DIR\n", name);
    std::exit(2);
  }
  return {argv[1], std::max(1, std::atoi(argv[2])), std::make_shared<BenchApp>(argv[3]), std::make_shared<AppState>(),
          account()};
}

inline Answer call(const std::shared_ptr<AppHandle>& app, const SharedAppState& state, const std::string& name,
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

}  // namespace brindlex::bench
