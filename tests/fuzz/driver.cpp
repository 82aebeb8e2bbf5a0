// Runs a libFuzzer-style target without libFuzzer (the project's std::expected needs g++):
//
//   fuzz_<name> DIR_OR_FILE...                 replay every input once (what the suite does)
//   fuzz_<name> -runs=N [-seed=S] [-max_len=L] DIR...
//                                              also run N mutations of the inputs (longer fuzzing); without
//                                              -max_len a mutation is cut at 64 KiB or twice the longest input
//
// An input that crashes the target is written to ./crash-<name> before the process dies.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*)(void));

namespace {

// The input being run, for the crash handlers (plain pointers: read from a signal handler).
const uint8_t* g_data = nullptr;
size_t g_size = 0;
char g_crash_path[512] = "crash-input";

void save_current_input() {
  int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;
  size_t off = 0;
  while (g_data && off < g_size) {
    ssize_t n = ::write(fd, g_data + off, g_size - off);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  ::close(fd);
}

void on_signal(int sig) {
  save_current_input();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void run_one(const std::string& input) {
  g_data = reinterpret_cast<const uint8_t*>(input.data());
  g_size = input.size();
  LLVMFuzzerTestOneInput(g_data, g_size);
  g_data = nullptr;
  g_size = 0;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One random edit: flip, insert, erase, duplicate a run, or splice in a piece of another input.
std::string mutate(std::string s, const std::vector<std::string>& pool, std::mt19937_64& rng, size_t max_len) {
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    switch (rng() % 6) {
      case 0:
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
        break;
      case 1:
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(pick(s.size() + 1)), static_cast<char>(rng()));
        break;
      case 2:
        if (!s.empty()) {
          size_t at = pick(s.size());
          s.erase(at, 1 + pick(std::min<size_t>(16, s.size() - at)));
        }
        break;
      case 3:
        if (!s.empty()) {
          size_t at = pick(s.size());
          std::string run = s.substr(at, 1 + pick(32));
          s.insert(pick(s.size() + 1), run);
        }
        break;
      case 4: {
        static const char* kTokens[] = {"\r\n", "{", "}", "(", ")", "\"", "[", "]", " ", "*", "{4294967295}\r\n",
                                        "\\", "=?", "?=", "\x1b$B", "\xff", "\xc3", "0"};
        s.insert(pick(s.size() + 1), kTokens[pick(std::size(kTokens))]);
        break;
      }
      default:
        if (!pool.empty()) {
          const std::string& other = pool[pick(pool.size())];
          if (!other.empty()) {
            size_t at = pick(other.size());
            s.insert(pick(s.size() + 1), other.substr(at, 1 + pick(256)));
          }
        }
    }
  }
  if (s.size() > max_len) s.resize(max_len);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::string name = std::filesystem::path(argv[0]).filename().string();
  if (name.starts_with("fuzz_")) name.erase(0, 5);
  std::snprintf(g_crash_path, sizeof g_crash_path, "crash-%s", name.c_str());
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, on_signal);
  if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(save_current_input);

  unsigned long long runs = 0, seed = 1;
  size_t max_len = 0;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.starts_with("-runs=")) runs = std::strtoull(a.c_str() + 6, nullptr, 10);
    else if (a.starts_with("-seed=")) seed = std::strtoull(a.c_str() + 6, nullptr, 10);
    else if (a.starts_with("-max_len=")) max_len = std::strtoull(a.c_str() + 9, nullptr, 10);
    else if (a.starts_with("-")) continue;  // other libFuzzer flags are ignored
    else if (std::filesystem::is_directory(a)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(a))
        if (e.is_regular_file()) files.push_back(e.path());
    } else {
      files.emplace_back(a);
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    std::fprintf(stderr, "fuzz_%s: no inputs given\n", name.c_str());
    return 2;
  }
  std::vector<std::string> pool;
  for (const auto& f : files) {
    pool.push_back(read_file(f));
    run_one(pool.back());
  }
  std::printf("fuzz_%s: %zu inputs replayed\n", name.c_str(), pool.size());
  if (max_len == 0) {
    // A seed that reaches a limit only past 64 KiB (a long trailer) must stay able to reach it.
    max_len = 64 * 1024;
    for (const auto& input : pool) max_len = std::max(max_len, 2 * input.size());
  }
  if (runs) {
    std::mt19937_64 rng(seed);
    for (unsigned long long r = 0; r < runs; ++r) {
      std::string input = mutate(pool[rng() % pool.size()], pool, rng, max_len);
      run_one(input);
      if (r % 16 == 0 && input.size() <= max_len / 4) pool.push_back(std::move(input));
      if (pool.size() > 4096) pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(files.size()));
    }
    std::printf("fuzz_%s: %llu mutations run (seed %llu)\n", name.c_str(), runs, seed);
  }
  return 0;
}
