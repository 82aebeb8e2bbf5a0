#pragma once
// Navigation policy of the web view: the window shows the page and the documents the page gives its
// own frames (a message body, a print document); nothing else ever loads in it.
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace brindlex::shell {

enum class FrameNavigation { allow, refuse, open_outside };

// What to do with a navigation to `uri`; `link_click` when the user followed a link, `new_window`
// when it asks for a window of its own (a link with a target such as "_blank"); `dev_page` is the
// development server's address in a development build (the page loads from there).
FrameNavigation frame_navigation(std::string_view uri, bool link_click, bool new_window = false,
                                 std::string_view dev_page = {});

// Connects the policy to the view's navigation decisions.
void install_frame_policy(WebKitWebView* view, std::string dev_page = {});

}  // namespace brindlex::shell
