// The IMAP reader on responses that once made it quadratic or unbounded, at doubling sizes: the time
// per MiB should stay flat (one pass). Run: ninja -C build bench_imap_reader && build/bench/bench_imap_reader
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "mail/imap/response.h"

using namespace brindlex::imap;

namespace {

// Feeds `stream` in 16 KiB pieces, as the socket gives them; seconds until the first response.
double read_once(const std::string& stream) {
  ResponseReader reader;
  auto start = std::chrono::steady_clock::now();
  for (std::size_t at = 0; at < stream.size(); at += 16384) {
    auto r = reader.feed(std::string_view(stream).substr(at, 16384));
    if (!std::holds_alternative<NeedMore>(r)) break;
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string one_byte_literals(std::size_t bytes) {
  std::string s = "* 1 FETCH (X (";
  while (s.size() < bytes) s += "{1}\r\nx ";
  return s + "))\r\n";
}

std::string one_big_literal(std::size_t bytes) {
  return "* 1 FETCH (UID 1 RFC822 {" + std::to_string(bytes) + "}\r\n" + std::string(bytes, 'm') + ")\r\n";
}

std::string two_byte_tokens(std::size_t bytes) {
  std::string s = "* 1 FETCH (X (";
  while (s.size() < bytes) s += "a ";
  return s + "))\r\n";
}

}  // namespace

int main() {
  struct Shape {
    const char* name;
    std::function<std::string(std::size_t)> make;
    std::size_t first_mib, last_mib;
  };
  const Shape shapes[] = {{"one-byte literals", one_byte_literals, 1, 8},
                          {"one literal", one_big_literal, 8, 64},
                          {"two-byte tokens (refused past 4 million)", two_byte_tokens, 1, 16}};
  for (const auto& shape : shapes) {
    for (std::size_t mib = shape.first_mib; mib <= shape.last_mib; mib *= 2) {
      std::string stream = shape.make(mib << 20);
      double s = read_once(stream);
      std::printf("%-42s %3zu MiB: %8.3f s  %7.3f s/MiB\n", shape.name, mib, s, s / static_cast<double>(mib));
    }
  }
}
