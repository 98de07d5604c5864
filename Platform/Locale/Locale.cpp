// Locale names to language identifiers; shared by both backends.
#include "Locale/Locale.h"

#include <cctype>
#include <string>
#include <string_view>

namespace plat {

namespace {

struct LocaleId {
  const char* name;  // language, or language_TERRITORY
  uint16_t langId;
};

// Territory-specific entries come first: a name is matched with its territory before the
// language alone is tried.
constexpr LocaleId kLocales[] = {
    {"zh_CN", 0x0804}, {"zh_SG", 0x1004}, {"zh_TW", 0x0404}, {"zh_HK", 0x0C04},
    {"zh_MO", 0x1404}, {"ja_JP", 0x0411}, {"it_IT", 0x0410}, {"it_CH", 0x0810},
    {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C}, {"fr_CH", 0x100C},
    {"fr_LU", 0x140C}, {"fr_MC", 0x180C}, {"de_DE", 0x0407}, {"de_CH", 0x0807},
    {"de_AT", 0x0C07}, {"de_LU", 0x1007}, {"de_LI", 0x1407}, {"es_ES", 0x0C0A},
    {"es_MX", 0x080A}, {"es_GT", 0x100A}, {"es_CR", 0x140A}, {"es_PA", 0x180A},
    {"es_DO", 0x1C0A}, {"es_VE", 0x200A}, {"es_CO", 0x240A}, {"es_PE", 0x280A},
    {"es_AR", 0x2C0A}, {"es_EC", 0x300A}, {"es_CL", 0x340A}, {"es_UY", 0x380A},
    {"es_PY", 0x3C0A}, {"es_BO", 0x400A}, {"es_SV", 0x440A}, {"es_HN", 0x480A},
    {"es_NI", 0x4C0A}, {"es_PR", 0x500A}, {"en_US", 0x0409}, {"en_GB", 0x0809},
    {"ru_RU", 0x0419},
    {"zh", 0x0804},    {"ja", 0x0411},    {"it", 0x0410},    {"fr", 0x040C},
    {"de", 0x0407},    {"es", 0x0C0A},    {"en", 0x0409},    {"ru", 0x0419},
};

constexpr uint16_t kEnglishUs = 0x0409;

}  // namespace

uint16_t LangIdFromLocaleName(const char* name) {
  if (name == nullptr) return kEnglishUs;
  std::string_view text(name);
  // Drop ".codeset" and "@modifier".
  const size_t cut = text.find_first_of(".@");
  if (cut != std::string_view::npos) text = text.substr(0, cut);
  // Traditional script without a territory ("zh_Hant" style names) reads as Taiwan.
  if (text == "zh_Hant") return 0x0404;
  if (text == "zh_Hans") return 0x0804;
  for (const auto& entry : kLocales) {
    if (text == entry.name) return entry.langId;
  }
  const std::string_view language = text.substr(0, text.find('_'));
  for (const auto& entry : kLocales) {
    if (language == entry.name) return entry.langId;
  }
  return kEnglishUs;
}

}  // namespace plat
