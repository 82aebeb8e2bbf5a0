// Which page calls the shell admits: the granted operations of window "main" from the app's own
// origin, the core's commands from that origin, and nothing else.
#include "shell/page/grants.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/context.h"
#include "shell/page/page_additions.h"

using namespace brindlex;
using namespace brindlex::shell;

namespace {

// Parsed once, at the first call, from the text the program itself carries, then shared by the
// tests below. So the admission tests run against the real grants, not a made-up list, and a
// changed grant can change their outcome.
const std::vector<std::string>& grants() {
  static const std::vector<std::string> g = parse_grants(page_grants_text());
  return g;
}

}  // namespace

// Counts operations by the part before the bar, so "window|close" adds one to "window". An entry
// without a bar would count under its whole text, since substr then takes everything, and would
// show up as an unexpected area.
TEST(PageGrants, HoldTheResolvedSetOfEveryArea) {
  std::map<std::string, int> per_area;
  for (const auto& op : grants()) per_area[op.substr(0, op.find('|'))]++;
  const std::map<std::string, int> expected{
      // close_request: the page holds a close while a send waits out its undo delay.
      // frame_document: the window's page hands a message frame's document to the shell.
      {"app", 8},   {"close_request", 1}, {"dialog", 3}, {"event", 4}, {"frame_document", 1},   {"image", 5},     {"menu", 22}, {"notification", 16}, {"opener", 2},
      {"path", 8},  {"process", 2}, {"resources", 1}, {"tray", 12}, {"updater", 4}, {"webview", 4},     {"window", 34}};
  // The maps are compared whole: a new area fails just as a wrong count or a lost area does.
  EXPECT_EQ(per_area, expected);
  // 127 is the sum of the counts above; a grant added or removed changes this number and its
  // area's count together.
  EXPECT_EQ(grants().size(), 127u);
  // The shell's context carries the same list.
  const AppContext ctx = generated_context(EmbeddedAssets(generated_assets()));
  // Compares the vectors element by element, so the context must hold the same operations in the
  // same order.
  EXPECT_EQ(ctx.page_grants, grants());
}

TEST(PageGrants, AdmitOnlyGrantedOperationsOfMainOnTheAppsOrigin) {
  struct Case {
    const char* op;
    const char* window;
    const char* uri;
    const char* refusal;  // nullptr: admitted
  };
  // Names and origins must match exactly. A trailing space makes "window|minimize " another
  // operation, hence the two spaces in its refusal. The origin must agree in scheme, host and
  // port: "localhost.example.com" only begins like the app's host, and ":8080" or "http" make
  // another origin, while a path, query, fragment or missing final slash changes nothing.
  const Case cases[] = {
      {"window|minimize", "main", "brindlex://localhost/", nullptr},
      {"window|is_maximized", "main", "brindlex://localhost/index.html?x=1#y", nullptr},
      {"dialog|open", "main", "brindlex://localhost/index.html", nullptr},
      {"notification|request_permission", "main", "brindlex://localhost/", nullptr},
      {"opener|open_url", "main", "brindlex://localhost", nullptr},
      {"process|restart", "main", "brindlex://localhost/", nullptr},
      {"updater|download_and_install", "main", "brindlex://localhost/", nullptr},
      {"frame_document|keep", "main", "brindlex://localhost/index.html", nullptr},
      {"frame_document|keep", "main", "https://example.com/", "frame_document|keep not allowed from https://example.com"},
      {"frame_document|keep", "second", "brindlex://localhost/", "frame_document|keep not allowed on window second"},
      // Setters and show/hide are outside the set.
      {"window|set_title", "main", "brindlex://localhost/", "window|set_title not allowed on window main"},
      {"window|set_size", "main", "brindlex://localhost/", "window|set_size not allowed on window main"},
      {"window|show", "main", "brindlex://localhost/", "window|show not allowed on window main"},
      {"app|hide", "main", "brindlex://localhost/", "app|hide not allowed on window main"},
      {"dialog|confirm", "main", "brindlex://localhost/", "dialog|confirm not allowed on window main"},
      {"fs|read_file", "main", "brindlex://localhost/", "fs|read_file not allowed on window main"},
      {"", "main", "brindlex://localhost/", "Command plugin: not found"},
      {"nope", "main", "brindlex://localhost/", "Command plugin:nope not found"},
      {"window|minimize ", "main", "brindlex://localhost/", "window|minimize  not allowed on window main"},
      // Another window holds no grant at all.
      {"window|minimize", "second", "brindlex://localhost/", "window|minimize not allowed on window second"},
      // Pages of other origins.
      {"window|minimize", "main", "https://example.com/", "window|minimize not allowed from https://example.com"},
      {"window|minimize", "main", "brindlex://localhost.example.com/",
       "window|minimize not allowed from brindlex://localhost.example.com"},
      {"window|minimize", "main", "brindlex://localhost:8080/", "window|minimize not allowed from brindlex://localhost:8080"},
      {"window|minimize", "main", "http://localhost/", "window|minimize not allowed from http://localhost"},
      {"window|minimize", "main", "about:blank", "window|minimize not allowed from about"},
      {"window|minimize", "main", "", "window|minimize not allowed from "},
  };
  for (const auto& c : cases) {
    const Status st = admit_operation(grants(), c.op, c.window, c.uri);
    if (!c.refusal) {
      EXPECT_TRUE(st) << c.op << " " << c.uri << ": " << (st ? "" : st.error());
    } else {
      // ASSERT leaves the test at a call wrongly admitted, so error() below is read only from a
      // refusal.
      ASSERT_FALSE(st) << c.op << " " << c.window << " " << c.uri;
      EXPECT_EQ(st.error(), c.refusal);
    }
  }
}

// admit_command takes neither a grant list nor a window, so the page's address alone decides. The
// refusal again drops the path: "/inbox" does not appear in it.
TEST(PageGrants, CoreCommandsNeedNoGrantButTheAppsOrigin) {
  EXPECT_TRUE(admit_command("list_messages", "brindlex://localhost/index.html"));
  const Status foreign = admit_command("list_messages", "https://mail.example.com/inbox");
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error(), "list_messages not allowed from https://mail.example.com");
}

// The input covers a carriage return before the newline, a line of spaces only, a space after an
// operation and a last line without a newline. Line ends and trailing spaces must go here, because
// admit_operation compares names exactly and a leftover character would make a grant match
// nothing.
TEST(PageGrants, ParseSkipsCommentsAndBlankLines) {
  EXPECT_EQ(parse_grants("# head\n\nwindow|close\r\n  \n#x\ndialog|open \nopener|open_url"),
            (std::vector<std::string>{"window|close", "dialog|open", "opener|open_url"}));
  EXPECT_TRUE(parse_grants("").empty());
}

// The operation stands at the front of the message just as it was passed, bar included.
TEST(PageGrants, NotAvailableNamesTheOperation) {
  EXPECT_EQ(not_available_text("tray|new"), "tray|new is not available in this version of Brindlex");
}
