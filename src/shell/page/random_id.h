#pragma once
// Unguessable ids for the addresses the shell hands out: an address is all a reader needs.
#include <cstddef>
#include <string>
#include <string_view>

namespace brindlex::shell {

inline constexpr std::size_t RANDOM_ID_DIGITS = 32;

// RANDOM_ID_DIGITS lower-case hex digits.
std::string random_id();
// Whether `id` is what random_id makes.
bool is_random_id(std::string_view id);

}  // namespace brindlex::shell
