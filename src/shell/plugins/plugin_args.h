#pragma once
// Lenient readers of a plugin call's arguments: a missing key or another JSON type reads as empty.
#include <string>

#include <nlohmann/json.hpp>

namespace brindlex::shell {

inline std::string text_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

inline bool flag_arg(const nlohmann::json& args, const char* key) {
  auto it = args.find(key);
  return it != args.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace brindlex::shell
