#pragma once
// Operations that can fail on outside input return the finished user-facing text as the error.
#include <expected>
#include <string>

namespace brindlex {

template <class T>
using Result = std::expected<T, std::string>;

// For operations without a value.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace brindlex
