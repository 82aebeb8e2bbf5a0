#pragma once
// Which calls from a page the shell admits: the shell's own operations only when granted to the
// calling window and asked from the application's own origin; the core's commands only from that
// origin. Pure functions, so the rules are tested without a window.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "model/result.h"

namespace brindlex::shell {

// The page's origin: the window loads its page from the embedded assets on this scheme.
inline constexpr std::string_view APP_SCHEME = "brindlex";
inline constexpr std::string_view APP_ORIGIN = "brindlex://localhost";
// The one window that holds grants.
inline constexpr std::string_view MAIN_WINDOW = "main";

// Whether the address of a page lies on the application's own origin.
bool is_app_origin(std::string_view page_uri);

// A core command: admitted only from the application's own origin.
Status admit_command(std::string_view name, std::string_view page_uri);

// The shell operation a bridge call names ("plugin:window|minimize" -> "window|minimize"), or nothing
// when the call names a core command.
std::optional<std::string_view> shell_operation_of(std::string_view cmd);

// A shell operation ("window|minimize", the page's "plugin:" prefix removed): admitted only when it
// is in `grants`, the window is "main" and the page is on the application's own origin. A name
// without "|" names no operation and fails as an unknown command does.
Status admit_operation(std::span<const std::string> grants, std::string_view op, std::string_view window_label,
                       std::string_view page_uri);

// The answer to a call of the bridge made from a frame of the page rather than its top document:
// nothing is admitted from there.
std::string frame_refusal_text(std::string_view name);

// The bridge's handlers live under names only the top document of the window learns: this script,
// run there alone before any of the page's, gives it them as `webkit.messageHandlers.brindlex` and
// `.brindlex_language`. A frame knows only those two names, which answer every call with
// frame_refusal_text.
std::string top_document_handlers_script(std::string_view bridge_name, std::string_view language_name);

// The answer of a granted operation that this shell does not carry out.
std::string not_available_text(std::string_view op);

}  // namespace brindlex::shell
