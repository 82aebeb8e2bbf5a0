// The web view's navigation rule: the page and its own frames stay; links leave for the system's
// handler, also those that ask for a new window; every other load is refused.
#include "shell/window/frame_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

using brindlex::shell::frame_navigation;
using brindlex::shell::FrameNavigation;

class FrameNavigationCase : public testing::TestWithParam<std::tuple<std::string, bool, FrameNavigation>> {};

TEST_P(FrameNavigationCase, Decides) {
  const auto& [uri, click, expected] = GetParam();
  EXPECT_EQ(frame_navigation(uri, click), expected) << uri << (click ? " (click)" : "");
}

class NewWindowCase : public testing::TestWithParam<std::tuple<std::string, bool, FrameNavigation>> {};

TEST_P(NewWindowCase, Decides) {
  const auto& [uri, click, expected] = GetParam();
  EXPECT_EQ(frame_navigation(uri, click, true), expected) << uri << (click ? " (click)" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, NewWindowCase,
    testing::Values(std::tuple{"https://shop.example/offer", true, FrameNavigation::open_outside},
                    std::tuple{"mailto:ann@example.org", true, FrameNavigation::open_outside},
                    std::tuple{"tel:+81312345678", true, FrameNavigation::open_outside},
                    std::tuple{"brindlex://localhost/index.html", true, FrameNavigation::refuse},
                    std::tuple{"about:srcdoc#terms", true, FrameNavigation::refuse},
                    std::tuple{"about:blank", true, FrameNavigation::refuse},
                    // No second window, whatever asks for one.
                    std::tuple{"https://shop.example/offer", false, FrameNavigation::refuse},
                    std::tuple{"brindlex://localhost/", false, FrameNavigation::refuse},
                    std::tuple{"about:blank", false, FrameNavigation::refuse}));

INSTANTIATE_TEST_SUITE_P(
    Table, FrameNavigationCase,
    testing::Values(std::tuple{"brindlex://localhost/", false, FrameNavigation::allow},
                    std::tuple{"brindlex://localhost/index.html", false, FrameNavigation::allow},
                    // A link of a message never loads in the window: an anchor or a relative link
                    // resolves to the page's address, about:blank would replace the message.
                    std::tuple{"brindlex://localhost/index.html#part2", true, FrameNavigation::refuse},
                    std::tuple{"brindlex://localhost/offers.html", true, FrameNavigation::refuse},
                    std::tuple{"about:blank", true, FrameNavigation::refuse},
                    std::tuple{"about:srcdoc", true, FrameNavigation::refuse},
                    std::tuple{"about:srcdoc", false, FrameNavigation::allow},
                    std::tuple{"brindlex://localhost/frame-documents/0123456789abcdef0123456789abcdef", false,
                               FrameNavigation::allow},
                    std::tuple{"about:blank", false, FrameNavigation::allow},
                    std::tuple{"https://example.org/", true, FrameNavigation::open_outside},
                    std::tuple{"HTTP://example.org/", true, FrameNavigation::open_outside},
                    std::tuple{"mailto:ann@example.org", true, FrameNavigation::open_outside},
                    std::tuple{"TEL:+81312345678", true, FrameNavigation::open_outside},
                    std::tuple{"blob:brindlex://localhost/0b9c3e1a", false, FrameNavigation::refuse},
                    std::tuple{"blob:brindlex://localhost/0b9c3e1a", true, FrameNavigation::refuse},
                    // Without a click it is the mail itself moving: a refresh, a redirect, a form.
                    std::tuple{"https://example.org/", false, FrameNavigation::refuse},
                    std::tuple{"http://127.0.0.1:9/track", false, FrameNavigation::refuse},
                    std::tuple{"file:///etc/passwd", true, FrameNavigation::refuse},
                    std::tuple{"javascript:alert(1)", true, FrameNavigation::refuse},
                    std::tuple{"data:text/html,<p>x", true, FrameNavigation::refuse},
                    std::tuple{"brindlex://evil/", true, FrameNavigation::refuse},
                    std::tuple{"", false, FrameNavigation::refuse}));

// A followed link in a message, whose document is one of the page's frame documents: only an anchor
// of such a document stays, and only scrolls.
class AnchorCase : public testing::TestWithParam<std::tuple<std::string, bool, FrameNavigation>> {};

TEST_P(AnchorCase, Decides) {
  const auto& [uri, new_window, expected] = GetParam();
  EXPECT_EQ(frame_navigation(uri, true, new_window), expected) << uri << (new_window ? " (new window)" : "");
}

#define DOC "brindlex://localhost/frame-documents/0123456789abcdef0123456789abcdef"
INSTANTIATE_TEST_SUITE_P(
    Table, AnchorCase,
    testing::Values(std::tuple{DOC "#terms", false, FrameNavigation::allow},
                    std::tuple{DOC "#", false, FrameNavigation::allow},
                    // Anything else would load a document into the message frame: the page itself
                    // (a mail may name its address), a document again, a new window.
                    std::tuple{"brindlex://localhost/index.html#terms", false, FrameNavigation::refuse},
                    std::tuple{"brindlex://localhost/#terms", false, FrameNavigation::refuse},
                    std::tuple{DOC, false, FrameNavigation::refuse},
                    std::tuple{DOC "?x#terms", false, FrameNavigation::refuse},
                    std::tuple{DOC "0#terms", false, FrameNavigation::refuse},
                    std::tuple{"brindlex://localhost/frame-documents/0123456789ABCDEF0123456789abcdef#t", false,
                               FrameNavigation::refuse},
                    std::tuple{"brindlex://localhost/frame-documents#terms", false, FrameNavigation::refuse},
                    std::tuple{"brindlex://evil/frame-documents/0123456789abcdef0123456789abcdef#terms", false,
                               FrameNavigation::refuse},
                    std::tuple{"about:srcdoc#terms", false, FrameNavigation::refuse},
                    std::tuple{"about:blank#terms", false, FrameNavigation::refuse},
                    std::tuple{DOC "#terms", true, FrameNavigation::refuse},
                    std::tuple{"https://example.org/#terms", false, FrameNavigation::open_outside}));
#undef DOC

// A development build shows the development server's page; nothing else of that host's neighbours,
// and a released build (no development page) never loads it.
TEST(DevelopmentPage, LoadsOnlyInADevelopmentBuild) {
  constexpr std::string_view DEV = "http://localhost:1420/";
  const struct {
    const char* uri;
    bool link_click;
    bool new_window;
    std::string_view dev_page;
    FrameNavigation expected;
  } cases[] = {
      {"http://localhost:1420/", false, false, DEV, FrameNavigation::allow},
      {"http://localhost:1420/src/main.tsx?t=1", false, false, DEV, FrameNavigation::allow},
      {"http://localhost:14200/", false, false, DEV, FrameNavigation::refuse},
      {"http://localhost:1421/", false, false, DEV, FrameNavigation::refuse},
      {"http://localhost:1420/", false, true, DEV, FrameNavigation::refuse},
      {"http://localhost:1420/", true, false, DEV, FrameNavigation::open_outside},  // a link in a message
      {"http://localhost:1420/", false, false, {}, FrameNavigation::refuse},
      {"brindlex://localhost/index.html", false, false, DEV, FrameNavigation::allow},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_navigation(c.uri, c.link_click, c.new_window, c.dev_page), c.expected)
        << c.uri << (c.dev_page.empty() ? " (released build)" : "");
  }
}
