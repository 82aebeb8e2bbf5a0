/*
 * Picks the OK and Cancel labels for a page's language tag from a fixed table. dialog_buttons
 * walks the table twice, first for the whole tag and then for its first part, and normalises both
 * sides on each comparison so that the table can keep the usual spelling.
 */
#include "shell/plugins/dialog_texts.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace brindlex::shell {

namespace {

struct Entry {
  std::string_view tag;
  DialogButtons buttons;
};

// The page's 17 languages; a primary language alone picks the first entry that has it.
constexpr Entry BUTTONS[] = {
    {"en", {"OK", "Cancel"}},
    {"ja", {"OK", "キャンセル"}},
    {"zh-CN", {"确定", "取消"}},
    {"zh-TW", {"確定", "取消"}},
    {"ko", {"확인", "취소"}},
    {"de", {"OK", "Abbrechen"}},
    {"fr", {"OK", "Annuler"}},
    {"es", {"Aceptar", "Cancelar"}},
    {"pt-BR", {"OK", "Cancelar"}},
    {"ru", {"ОК", "Отмена"}},
    {"pl", {"OK", "Anuluj"}},
    {"tr", {"Tamam", "İptal"}},
    {"vi", {"OK", "Hủy"}},
    {"id", {"OK", "Batal"}},
    {"it", {"OK", "Annulla"}},
    {"nl", {"OK", "Annuleren"}},
    {"uk", {"Гаразд", "Скасувати"}},
};

// Makes tags comparable: "pt_BR" and "PT-br" both become "pt-br".
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

std::string primary(std::string_view tag) { return lower(tag.substr(0, tag.find_first_of("-_"))); }

}  // namespace

DialogButtons dialog_buttons(std::string_view language) {
  const std::string want = lower(language);
  for (const auto& e : BUTTONS) {
    if (lower(e.tag) == want) return e.buttons;
  }
  // An unlisted region is handled here: "de-AT" gives "de", while "zh-HK" gives "zh" and stops at
  // the zh-CN row, so row order matters.
  const std::string first = primary(language);
  for (const auto& e : BUTTONS) {
    if (primary(e.tag) == first) return e.buttons;
  }
  return BUTTONS[0].buttons;
}

}  // namespace brindlex::shell
