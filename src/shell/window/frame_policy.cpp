#include "shell/window/frame_policy.h"

#include <string>

#include <gio/gio.h>

#include "shell/page/frame_documents.h"
#include "shell/page/grants.h"

namespace brindlex::shell {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = s[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer dev_page_ptr) {
  const std::string& dev_page = *static_cast<std::string*>(dev_page_ptr);
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !new_window) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const std::string target = uri ? uri : "";
  switch (frame_navigation(target, click, new_window, dev_page)) {
    case FrameNavigation::allow:
      return FALSE;
    case FrameNavigation::open_outside:
      // A failure to find a handler leaves nothing to show; the frame stays as it was either way.
      g_app_info_launch_default_for_uri(target.c_str(), nullptr, nullptr);
      break;
    case FrameNavigation::refuse:
      break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

FrameNavigation frame_navigation(std::string_view uri, bool link_click, bool new_window, std::string_view dev_page) {
  // The page has no links of its own: a followed link is always one in a message, and it never
  // loads in the window, not even an address of the page (a link of the mail may name one). An
  // anchor of a message names its frame's document, an address of the page's frame documents, with
  // a fragment: following one only scrolls the message.
  if (link_click) {
    const auto hash = uri.find('#');
    const auto document = uri.substr(0, hash);
    const bool anchor = hash != std::string_view::npos && document.starts_with(APP_ORIGIN) &&
                        document.find('?') == std::string_view::npos &&
                        !frame_document_id(document.substr(APP_ORIGIN.size())).empty();
    if (!new_window && anchor) return FrameNavigation::allow;
    const bool handed = starts_with(uri, "http://") || starts_with(uri, "https://") || starts_with(uri, "mailto:") ||
                        starts_with(uri, "tel:");
    return handed ? FrameNavigation::open_outside : FrameNavigation::refuse;
  }
  // The page, and the documents it gives its own frames; never a second window.
  if (!new_window && (starts_with(uri, "brindlex://localhost/") || uri == "about:blank" || uri == "about:srcdoc")) {
    return FrameNavigation::allow;
  }
  if (!new_window && !dev_page.empty() && starts_with(uri, dev_page)) return FrameNavigation::allow;
  return FrameNavigation::refuse;
}

void install_frame_policy(WebKitWebView* view, std::string dev_page) {
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), new std::string(std::move(dev_page)),
                        [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags{});
}

}  // namespace brindlex::shell
