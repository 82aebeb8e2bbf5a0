/*
 * Draws hex digits from std::random_device to make an id, and checks a string for the same length
 * and alphabet.
 */
#include "shell/page/random_id.h"

#include <algorithm>
#include <random>

namespace brindlex::shell {

std::string random_id() {
  static constexpr char HEX[] = "0123456789abcdef";
  std::random_device random;
  std::string id;
  id.reserve(RANDOM_ID_DIGITS);
  while (id.size() < RANDOM_ID_DIGITS) {
    auto bits = random();
    // Each digit takes the lowest four bits, so 32 digits need four draws of eight.
    for (int i = 0; i < 8 && id.size() < RANDOM_ID_DIGITS; ++i, bits >>= 4) id.push_back(HEX[bits & 15]);
  }
  return id;
}

bool is_random_id(std::string_view id) {
  return id.size() == RANDOM_ID_DIGITS &&
         std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace brindlex::shell
