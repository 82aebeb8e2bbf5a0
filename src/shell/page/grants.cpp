/*
 * Decides which page calls go through by comparing strings, with no state of its own. PageBridge
 * first splits a call with shell_operation_of: a result goes to admit_operation, none to
 * admit_command. Both end in the same origin test, so a grant alone does not admit a page of
 * another origin.
 */
#include "shell/page/grants.h"

#include <algorithm>

#include "shell/page/page_additions.h"

namespace brindlex::shell {

namespace {

std::string_view origin_of(std::string_view uri) {
  const auto scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return uri.substr(0, uri.find(':'));
  const auto path = uri.find_first_of("/?#", scheme_end + 3);
  return uri.substr(0, path);
}

}  // namespace

bool is_app_origin(std::string_view page_uri) { return origin_of(page_uri) == APP_ORIGIN; }

Status admit_command(std::string_view name, std::string_view page_uri) {
  if (is_app_origin(page_uri)) return {};
  return fail(std::string(name) + " not allowed from " + std::string(origin_of(page_uri)));
}

// The result is a view into `cmd` and lasts no longer than its text. A bare "plugin:" gives an
// empty operation rather than nothing, which admit_operation then refuses for want of "|".
std::optional<std::string_view> shell_operation_of(std::string_view cmd) {
  constexpr std::string_view PREFIX = "plugin:";
  if (!cmd.starts_with(PREFIX)) return std::nullopt;
  return cmd.substr(PREFIX.size());
}

Status admit_operation(std::span<const std::string> grants, std::string_view op, std::string_view window_label,
                       std::string_view page_uri) {
  // Not of the form "area|operation": no shell operation by that name, as for an unknown command.
  if (op.find('|') == std::string_view::npos) return fail("Command plugin:" + std::string(op) + " not found");
  const bool granted = window_label == MAIN_WINDOW && std::ranges::find(grants, op) != grants.end();
  if (!granted) return fail(std::string(op) + " not allowed on window " + std::string(window_label));
  return admit_command(op, page_uri);
}

std::vector<std::string> parse_grants(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline; then the rest is set empty here to end the loop, since
    // npos + 1 wraps to 0 and would yield the same text again.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (!line.empty() && line.front() != '#') out.emplace_back(line);
  }
  return out;
}

std::string frame_refusal_text(std::string_view name) {
  return std::string(name) + " not allowed from a frame of the page";
}

// Both names are put between single quotes unescaped, so they must hold no quote or backslash.
std::string top_document_handlers_script(std::string_view bridge_name, std::string_view language_name) {
  // The handlers' objects are held by the window itself, so they stay what the page gets.
  return "(() => {\n"
         "  const ns = window.webkit;\n"
         "  const all = ns && ns.messageHandlers;\n"
         "  if (!all) return;\n"
         "  const handlers = Object.freeze({ brindlex: all['" + std::string(bridge_name) + "'], brindlex_language: all['" +
         std::string(language_name) + "'] });\n"
         "  try {\n"
         "    Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: handlers }) });\n"
         "  } catch {\n"
         "    Object.defineProperty(ns, 'messageHandlers', { value: handlers });\n"
         "    Object.defineProperty(window, '__brindlex_webkit', { value: ns });\n"
         "  }\n"
         "})();\n";
}

std::string not_available_text(std::string_view op) {
  return std::string(op) + " is not available in this version of Brindlex";
}

}  // namespace brindlex::shell
