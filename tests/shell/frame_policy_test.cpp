// The web view's navigation rule: the page and its own frames stay; links leave for the system's
// handler; every other load is refused.
#include "shell/frame_policy.h"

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

INSTANTIATE_TEST_SUITE_P(
    Table, FrameNavigationCase,
    testing::Values(std::tuple{"brindlex://localhost/", false, FrameNavigation::allow},
                    std::tuple{"brindlex://localhost/index.html", true, FrameNavigation::allow},
                    std::tuple{"about:srcdoc", false, FrameNavigation::allow},
                    std::tuple{"about:blank", false, FrameNavigation::allow},
                    std::tuple{"https://example.org/", true, FrameNavigation::open_outside},
                    std::tuple{"HTTP://example.org/", true, FrameNavigation::open_outside},
                    std::tuple{"mailto:ann@example.org", true, FrameNavigation::open_outside},
                    // Without a click it is the mail itself moving: a refresh, a redirect, a form.
                    std::tuple{"https://example.org/", false, FrameNavigation::refuse},
                    std::tuple{"http://127.0.0.1:9/track", false, FrameNavigation::refuse},
                    std::tuple{"file:///etc/passwd", true, FrameNavigation::refuse},
                    std::tuple{"javascript:alert(1)", true, FrameNavigation::refuse},
                    std::tuple{"data:text/html,<p>x", true, FrameNavigation::refuse},
                    std::tuple{"brindlex://evil/", true, FrameNavigation::refuse},
                    std::tuple{"", false, FrameNavigation::refuse}));
