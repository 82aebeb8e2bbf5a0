#pragma once
// The bridge host's stand-in for the desktop shell's own operations ("plugin:window|minimize"):
// admitted by the same grants as in the window, answered from a script the test sets, each call
// recorded in order.
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/result.h"

namespace bridge_host {

class ShellScript {
 public:
  ShellScript();

  // {"answers": {"dialog|open": {"value": V} | {"error": E}, ...}}: each op answers so from now on
  // (a later script replaces the answer of the ops it names and keeps the others).
  brindlex::Status set(const nlohmann::json& script);

  // A call of a shell operation: the refusal of an operation outside the grants (not recorded,
  // nothing runs), else the scripted or default answer as JSON text.
  brindlex::Result<std::string> call(const std::string& op, const nlohmann::json& args);

  // Whether the page may call `op` at all (the grants of window "main"); nothing is recorded.
  brindlex::Status admit(const std::string& op) const;

  // [{"op": OP, "args": ARGS}, ...] in call order.
  nlohmann::json calls() const;
  void clear_calls();

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> grants_;
  nlohmann::json answers_;
  nlohmann::json calls_ = nlohmann::json::array();
};

}  // namespace bridge_host
