/*
 * Opens addresses and ends or restarts the process on the page's request. opener_plugin lets an
 * address through only when a pattern of the context's scope matches all of it, by way of
 * glob_match. process_plugin restarts by replacing the running image with the file that
 * relaunch_path finds, so set_launch_args must have stored main's arguments before that.
 */
#include "shell/plugins/system.h"

#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <gtk/gtk.h>

#include "runtime/runtime.h"
#include "shell/page/grants.h"
#include "shell/plugins/plugin_args.h"

namespace brindlex::shell {

namespace {

std::vector<std::string> g_launch_args;

}  // namespace

void set_launch_args(int argc, char** argv) { g_launch_args.assign(argv, argv + argc); }
const std::vector<std::string>& launch_args() { return g_launch_args; }

// Compares recursively, one character at a time and with case. For "a*c" and "abc", the a is
// taken, then * tries skipping 0 characters ("c" against "bc", no) and 1 ("c" against "c", yes).
bool glob_match(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    // The end position is included so that * can stand for nothing and a trailing * can take the
    // whole rest.
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (glob_match(pattern.substr(1), text.substr(i))) return true;
    }
    return false;
  }
  return !text.empty() && pattern.front() == text.front() && glob_match(pattern.substr(1), text.substr(1));
}

bool opener_allows(const std::vector<std::string>& scope, std::string_view url) {
  // An empty scope allows nothing.
  for (const auto& p : scope) {
    if (glob_match(p, url)) return true;
  }
  return false;
}

Plugin opener_plugin() {
  return Plugin{"opener", [](PluginCall& call) {
                  if (call.op != "open_url") return call.respond(fail(not_available_text("opener|" + call.op)));
                  const std::string url = text_arg(call.args, "url");
                  if (!opener_allows(call.context.opener_url_scope, url)) {
                    return call.respond(fail("the address is not allowed to be opened"));
                  }
                  GError* err = nullptr;
                  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
                    std::string text = std::string("opening the address failed: ") + (err ? err->message : "unknown");
                    g_clear_error(&err);
                    return call.respond(fail(std::move(text)));
                  }
                  call.respond(answer_null());
                }};
}

Plugin process_plugin() {
  return Plugin{"process", [](PluginCall& call) {
                  if (call.op == "exit") {
                    int code = 0;
                    // A missing code, or one that is not an integer such as 2.5, leaves the exit
                    // code at 0.
                    if (auto it = call.args.find("code"); it != call.args.end() && it->is_number_integer()) {
                      code = it->get<int>();
                    }
                    exit_process(code);
                  }
                  if (call.op == "restart") {
                    const auto& args = launch_args();
                    std::vector<char*> argv;
                    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
                    argv.push_back(nullptr);
                    // execv discards the process's memory, and with it any output still buffered
                    // in stdio.
                    std::fflush(nullptr);
                    // The new image must not inherit listeners or connections (the assistant port).
                    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
                    const std::string path = relaunch_path();
                    // Returns only on failure. The descriptors above were merely marked for
                    // closing on exec, so they are still open in that case and the program can go
                    // on and report the error.
                    execv(path.c_str(), argv.data());
                    return call.respond(fail(std::string("restart failed: ") + std::strerror(errno)));
                  }
                  call.respond(fail(not_available_text("process|" + call.op)));
                }};
}

std::string relaunch_path() {
  std::string path(4096, '\0');
  // readlink adds no terminating NUL, so the text is cut below to the n bytes it reports.
  const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) return "/proc/self/exe";
  path.resize(static_cast<std::size_t>(n));
  // The package manager replaced the file: the link names the old, unlinked one.
  constexpr std::string_view DELETED = " (deleted)";
  if (path.ends_with(DELETED)) path.resize(path.size() - DELETED.size());
  return path;
}

}  // namespace brindlex::shell
