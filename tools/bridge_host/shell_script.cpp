/*
 * Answers a page's shell operations from a table instead of a real desktop shell. A call must
 * first pass the grants parsed at construction; it is then logged and looked up in the table,
 * which starts with defaults that scripts overwrite entry by entry. One mutex guards the table and
 * the log, while the grants are read without it.
 */
#include "shell_script.h"

#include "shell/page/grants.h"
#include "shell/page/page_additions.h"

namespace bridge_host {

namespace {

// What the host answers until a script says otherwise: a plain window, no notification service.
nlohmann::json default_answers() {
  const auto value = [](nlohmann::json v) { return nlohmann::json{{"value", std::move(v)}}; };
  return {
      {"window|is_maximized", value(false)},
      {"window|title", value("Brindlex")},
      {"window|theme", value("light")},
      {"app|name", value("Brindlex")},
      {"app|version", value(BRINDLEX_VERSION)},
      {"app|identifier", value("com.brindlex.app")},
      {"notification|is_permission_granted", value(false)},
      {"notification|request_permission", value("denied")},
      {"notification|permission_state", value("denied")},
      {"dialog|open", value(nullptr)},
      {"dialog|save", value(nullptr)},
      {"dialog|message", value(true)},
  };
}

}  // namespace

ShellScript::ShellScript()
    : grants_(brindlex::shell::parse_grants(brindlex::shell::page_grants_text())), answers_(default_answers()) {}

brindlex::Status ShellScript::set(const nlohmann::json& script) {
  if (!script.is_object()) return brindlex::fail("the shell script must be an object");
  auto it = script.find("answers");
  if (it == script.end()) return {};
  if (!it->is_object()) return brindlex::fail("answers must be an object of operations");
  for (const auto& [op, answer] : it->items()) {
    // Equal flags mean neither key or both: {} gives false == false, so it is rejected.
    if (!answer.is_object() || (answer.contains("value") == answer.contains("error")) ||
        (answer.contains("error") && !answer["error"].is_string())) {
      return brindlex::fail("the answer of " + op + " must be {\"value\": V} or {\"error\": TEXT}");
    }
  }
  // The whole script has been checked by now, so one bad entry leaves every earlier answer in
  // place.
  std::lock_guard lock(mutex_);
  for (const auto& [op, answer] : it->items()) answers_[op] = answer;
  return {};
}

brindlex::Status ShellScript::admit(const std::string& op) const {
  // The host's page stands in for the application's own page in window "main".
  return brindlex::shell::admit_operation(grants_, op, brindlex::shell::MAIN_WINDOW,
                                          std::string(brindlex::shell::APP_ORIGIN) + "/");
}

brindlex::Result<std::string> ShellScript::call(const std::string& op, const nlohmann::json& args) {
  if (auto st = admit(op); !st) return brindlex::fail(st.error());
  std::lock_guard lock(mutex_);
  // Logged before the lookup, so calls that end in a scripted error or have no entry are recorded
  // too.
  calls_.push_back({{"op", op}, {"args", args}});
  auto it = answers_.find(op);
  // An admitted operation without an entry succeeds with JSON null.
  if (it == answers_.end()) return std::string("null");
  if (it->contains("error")) return brindlex::fail((*it)["error"].get<std::string>());
  // Compact output; the replace handler turns invalid UTF-8 into U+FFFD where the default would
  // throw.
  return (*it)["value"].dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json ShellScript::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ShellScript::clear_calls() {
  std::lock_guard lock(mutex_);
  // An empty array, not a null value, so calls() still returns a list.
  calls_ = nlohmann::json::array();
}

}  // namespace bridge_host
