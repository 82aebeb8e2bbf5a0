// Start-up: the built context, the opener's scope, and the fatal stops with exit code 101.
#include "app/run.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "app/context.h"
#include "mcp/mcp.h"
#include "shell/plugins/system.h"

using namespace brindlex;

TEST(GeneratedContext, DescribesTheOneFramelessWindow) {
  const AppContext ctx = generated_context(EmbeddedAssets(generated_assets()));
  EXPECT_EQ(ctx.config.product_name, "Brindlex");
  // Written out here, as are the numbers checked below, so a version change must update this test
  // too; the next test follows BRINDLEX_VERSION by itself.
  EXPECT_EQ(ctx.config.version, "1.0.1");
  EXPECT_EQ(ctx.config.identifier, "com.brindlex.app");
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  const WindowConfig& w = ctx.config.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Brindlex");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(1200, 800));
  EXPECT_EQ(std::pair(w.min_width, w.min_height), std::pair(940, 600));
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.resizable);
  EXPECT_EQ(ctx.package_info.version.major, 1u);
  EXPECT_EQ(ctx.package_info.version.patch, 1u);
  // 32 x 32 pixels of four bytes each.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 4096u);
  // Stops the test here, since the next line dereferences it.
  ASSERT_TRUE(ctx.assets);
  EXPECT_TRUE(ctx.assets->lookup("/index.html"));
  // Released builds show the embedded page only.
  EXPECT_EQ(ctx.config.dev_url, "http://localhost:1420/");
  EXPECT_FALSE(ctx.config.use_dev_server);
}

// The version is written once (CMake's project version); the context, the package information and
// the assistant server's identity all report that one text.
TEST(GeneratedContext, EveryPlaceReportsTheOneVersion) {
  const AppContext ctx = generated_context(EmbeddedAssets(generated_assets()));
  EXPECT_EQ(ctx.config.version, BRINDLEX_VERSION);
  // Made a string so that the characters are compared; two plain character pointers would be
  // compared by address.
  EXPECT_EQ(std::string(MCP_SERVER_VERSION), BRINDLEX_VERSION);
  const SemVer& v = ctx.package_info.version;
  // Joining the parsed numbers again must give the same text, so a leading zero as in 1.02.0 would
  // fail here.
  EXPECT_EQ(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch), BRINDLEX_VERSION);
}

TEST(GeneratedContext, VersionTextsParseOnlyWhenWhole) {
  EXPECT_NO_THROW(parse_semver("1.0.1"));
  // Covers missing and empty parts, a prefix, a letter and trailing characters. The texts 1.0.1.
  // and 1.0.1- begin with a good version, so a parser that stops after the third number would
  // fail.
  for (const char* bad : {"", "1", "1.0", "1.0.", "1..1", "1.0.1.", "1.0.1-", "v1.0.1", "1.0.x"}) {
    EXPECT_THROW(parse_semver(bad), std::invalid_argument) << bad;
  }
}

TEST(OpenerScope, OnlyWebMailAndPhoneAddresses) {
  // Uses the scope the application is built with, not one made up for the test.
  const AppContext ctx = generated_context(EmbeddedAssets(generated_assets()));
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+81312345678", true},
      {"ftp://example.com/file", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {" https://example.com", false},
      {"https:/example.com", false},
      {"", false},
  };
  // The near misses matter most: a leading space or a single slash after https: must be refused,
  // not tidied up and accepted.
  for (const auto& [url, allowed] : cases) EXPECT_EQ(shell::opener_allows(ctx.opener_url_scope, url), allowed) << url;
}

TEST(StartUpDeathTest, FailingContextCreationStopsWith101) {
  // This style runs the test binary afresh for the child instead of continuing from a bare fork,
  // which matters once threads exist. GoogleTest restores flags after each test, so each death
  // test sets it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The lambda only throws, so its return type has to be spelled out. The anchored pattern allows
  // nothing else on stderr, so the exception's own text, broken, must not appear there.
  EXPECT_EXIT(run_with_context_body([](EmbeddedAssets) -> AppContext { throw std::runtime_error("broken"); }),
              testing::ExitedWithCode(101), "^creating the generated application context failed\n$");
}

TEST(StartUpDeathTest, NoDisplayStopsWith101BeforeAnyWindow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child process, so its environment changes do not reach the other tests.
  // Forcing x11 with DISPLAY unset makes opening a display fail even on a desktop machine.
  EXPECT_EXIT(
      {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("GDK_BACKEND", "x11", 1);
        run();
      },
      testing::ExitedWithCode(101), "^error while running the application: cannot open the display\n$");
}
