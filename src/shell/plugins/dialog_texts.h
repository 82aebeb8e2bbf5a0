#pragma once
// The buttons of the shell's own question dialogs, in the language the page shows (its <html lang>).
#include <string_view>

namespace brindlex::shell {

struct DialogButtons {
  std::string_view ok;
  std::string_view cancel;
};

// For a language tag as the page sets it ("ja", "pt-BR"): its own texts, else those of its primary
// language ("pt" -> "pt-BR", "zh" -> "zh-CN"), else English.
DialogButtons dialog_buttons(std::string_view language);

}  // namespace brindlex::shell
