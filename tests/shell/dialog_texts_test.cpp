// The buttons of the shell's question dialogs follow the page's language.
#include "shell/plugins/dialog_texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace brindlex::shell {
namespace {

TEST(DialogTexts, LanguageTagsAsThePageSetsThem) {
  const struct {
    const char* tag;
    std::string_view ok, cancel;
  } cases[] = {
      {"en", "OK", "Cancel"},
      {"ja", "OK", "キャンセル"},
      {"de", "OK", "Abbrechen"},
      {"tr", "Tamam", "İptal"},
      {"zh-CN", "确定", "取消"},
      {"zh-TW", "確定", "取消"},
      {"zh-tw", "確定", "取消"},        // case does not matter
      {"zh_TW", "確定", "取消"},        // nor the separator
      {"zh", "确定", "取消"},           // a primary language alone: its first table
      {"pt", "OK", "Cancelar"},
      {"ja-JP", "OK", "キャンセル"},    // a region the table lacks: the language's
      {"", "OK", "Cancel"},             // no language yet
      {"xx", "OK", "Cancel"},           // one the program does not speak
  };
  for (const auto& c : cases) {
    const DialogButtons b = dialog_buttons(c.tag);
    EXPECT_EQ(b.ok, c.ok) << c.tag;
    EXPECT_EQ(b.cancel, c.cancel) << c.tag;
  }
}

// Every language the page offers (ui/src/i18n/locales.ts) has buttons of its own, so a language added
// to the page without them shows here.
TEST(DialogTexts, EveryLanguageOfThePageHasItsOwnButtons) {
  std::ifstream in(std::string(BRINDLEX_SOURCE_DIR) + "/ui/src/i18n/locales.ts");
  ASSERT_TRUE(in) << "ui/src/i18n/locales.ts";
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  const std::regex code(R"re(code:\s*"([A-Za-z-]+)")re");
  std::set<std::string> codes;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), code); it != std::sregex_iterator(); ++it) {
    codes.insert((*it)[1]);
  }
  ASSERT_EQ(codes.size(), 17u);
  for (const auto& c : codes) {
    if (c != "en") {
      EXPECT_NE(dialog_buttons(c).cancel, "Cancel") << c << " falls back to English";
    }
  }
}

}  // namespace
}  // namespace brindlex::shell
