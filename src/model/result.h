#pragma once
// Operations that can fail on outside input return the finished user-facing text as the error.
#include <expected>
#include <string>
#include <utility>

namespace brindlex {

// A std::expected whose value or error must be looked at: dropping one is a compile warning.
template <class T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
 public:
  using Base = std::expected<T, std::string>;
  using Base::Base;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}

  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }
};

// For operations without a value.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace brindlex
