// The compiled language tables: complete, format-safe, and holding the rows the programs rely on.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "Language/Language.h"
#include "Language/LanguageTables.h"
#include "Platform.h"

namespace {

// Pairs a language's name, used only in failure messages, with its text table and, where there is
// one, its caption table.
struct NamedTables {
  const char* name;
  const LangTextTable* texts;
  const LangButtonTable* buttons;  // null for Japanese
};

// Built once on first call as a function-local static, so every test walks the same eight
// languages in the same order.
const std::vector<NamedTables>& AllTables() {
  static const std::vector<NamedTables> tables = {
      {"English", &eng_language, &eng_Btnlanguage},
      {"French", &French_language, &French_Btnlanguage},
      {"German", &German_language, &German_Btnlanguage},
      {"Italian", &Italian_language, &Italian_Btnlanguage},
      {"Spanish", &Spanish_language, &Spanish_Btnlanguage},
      {"SimplifiedChinese", &chs_language, &chs_Btnlanguage},
      {"TraditionalChinese", &cht_language, &TraditionalChinese_Btnlanguage},
      {"Japanese", &jpn_language, nullptr},
  };
  return tables;
}

// A slot's text as UTF-8, whatever the build stores.
std::string Utf8(const LangChar* slot) {
#if defined(_WIN32)
  // Windows tables hold wide strings; converting them to UTF-8 lets each expectation be written
  // once as a narrow literal.
  return plat::WideToUtf8(slot);
#else
  // Other builds already store UTF-8 bytes, returned as they are.
  return slot;
#endif
}

// Length of the text in a slot, or the slot size when no terminator is found inside it.
template <size_t Slot>
size_t SlotLength(const LangChar (&slot)[Slot]) {
  // Counts up to the first zero but never past Slot, so an unterminated slot returns Slot instead
  // of reading into the next row: a 4-wide slot holding "abcd" returns 4.
  size_t n = 0;
  while (n < Slot && slot[n] != 0) ++n;
  return n;
}

// The conversions of a printf format, flags and width dropped ("% d" -> "d"). "%%" is not one.
std::vector<char> Conversions(const std::string& format) {
  // Group 1 captures the conversion letter after optional flags, width, precision and length
  // modifier. For "% d" the blank is taken as a flag and d is captured. For "%%" the captured '%'
  // is dropped below.
  static const std::regex conversion("%[-+ #0]*[0-9]*(?:\\.[0-9]*)?(?:hh|h|ll|l|z|j|t|L)?([a-zA-Z%])");
  std::vector<char> found;
  for (auto it = std::sregex_iterator(format.begin(), format.end(), conversion);
       it != std::sregex_iterator(); ++it) {
    // The captured group is a single character, the conversion letter.
    const char letter = (*it)[1].str()[0];
    if (letter != '%') found.push_back(letter);
  }
  return found;
}

// Strips only trailing blanks, the padding on captions, so the text before it must still match
// exactly.
std::string RightTrimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// A length of 0 means missing text, and a length equal to the slot size means no terminator fit.
// Every row must therefore lie between 1 and the slot size minus one.
TEST(LanguageTables, EveryRowOfEveryLanguageIsFilledAndTerminated) {
  for (const auto& language : AllTables()) {
    for (int i = 0; i < kLangTextRows; ++i) {
      const size_t n = SlotLength((*language.texts)[i]);
      EXPECT_GT(n, 0u) << language.name << " text " << i << " is missing";
      EXPECT_LT(n, static_cast<size_t>(kLangTextSlot)) << language.name << " text " << i;
    }
    // Japanese has no caption table, so only its texts are checked.
    if (language.buttons == nullptr) continue;
    for (int i = 0; i < kLangButtonRows; ++i) {
      const size_t n = SlotLength((*language.buttons)[i]);
      EXPECT_GT(n, 0u) << language.name << " button " << i << " is missing";
      EXPECT_LT(n, static_cast<size_t>(kLangButtonSlot)) << language.name << " button " << i;
    }
  }
}

// Pages pass these rows to printf with one integer: a lost or extra conversion would misformat
// or read a missing argument.
TEST(LanguageTables, EveryRowKeepsTheConversionsOfTheEnglishRow) {
  // Each language's row must yield the same list of conversion letters, in the same order, as the
  // English row at that index.
  for (const auto& language : AllTables()) {
    for (int i = 0; i < kLangTextRows; ++i) {
      EXPECT_EQ(Conversions(Utf8((*language.texts)[i])), Conversions(Utf8(eng_language[i])))
          << language.name << " text " << i << ": " << Utf8((*language.texts)[i]);
    }
    if (language.buttons == nullptr) continue;
    for (int i = 0; i < kLangButtonRows; ++i) {
      // Captions are never formatted, so none may contain a conversion.
      EXPECT_TRUE(Conversions(Utf8((*language.buttons)[i])).empty()) << language.name << " button " << i;
    }
  }
  // Anchors the check: the English row 132 holds exactly one %d, the count FormatText fills in.
  EXPECT_EQ(Conversions(Utf8(eng_language[132])), std::vector<char>{'d'});
}

// One word-for-word expectation: a language name for messages, the slot to read and the UTF-8 text
// it must equal.
struct TellingRow {
  const char* language;
  const LangChar* slot;
  const char* expected;
};

// Rows given word for word, in the Windows form and (where the programs differ) in the GTK form.
TEST(LanguageTables, TellingRowsReadExactly) {
#if defined(_WIN32)
  // Chooses between the Windows and GTK wording for the rows where the two builds' tables differ.
  const bool windows = true;
#else
  const bool windows = false;
#endif
  const std::vector<TellingRow> rows = {
      {"SimplifiedChinese", chs_language[0], "忘记密码"},
      {"SimplifiedChinese", chs_language[22], "密码匹配失败"},
      {"SimplifiedChinese", chs_language[132], "密码错误，还可以输入%d次"},
      {"SimplifiedChinese", chs_language[97], "Pin码修改失败"},
      {"SimplifiedChinese", chs_language[99], windows ? "Pin码修改失败" : "Pin码修改失败：权限不够"},
      {"SimplifiedChinese", chs_language[125], windows ? "无法删除无效指纹" : "无法删除没有录入指纹"},
      {"TraditionalChinese", cht_language[0], "忘記密碼"},
      {"TraditionalChinese", cht_language[22], "密碼錯誤"},
      {"TraditionalChinese", cht_language[132], "密碼錯誤，還可以輸入%d次"},
      {"TraditionalChinese", cht_language[97], "Pin碼修改失敗"},
      {"TraditionalChinese", cht_language[99], windows ? "Pin碼修改失敗" : "Pin碼修改失敗：權限不夠"},
      {"TraditionalChinese", cht_language[125], "无法删除没有录入指纹"},
      {"Japanese", jpn_language[0], "パスワードを忘れた"},
      {"Japanese", jpn_language[22], "パスワード間違いました"},
      {"Japanese", jpn_language[132], "Password Wrong! You can only try %d more times"},
      {"Italian", Italian_language[0], "Dimentica la password"},
      {"Italian", Italian_language[22], "La corrispondenza delle password e' fallita"},
      {"Italian", Italian_language[132], "Password sbagliata, %d possibilita' rimaste"},
      {"Italian", Italian_language[7], "OK"},
      {"French", French_language[0], "Oubliez le mot de passe"},
      {"French", French_language[22], "Echec de correspondance des mots de passe"},
      {"French", French_language[132], "Mot de passe incorrect. Il vous reste %d saisies."},
      {"French", French_language[7], "OK"},
      {"German", German_language[0], "Passwort vergessen"},
      {"German", German_language[22], "Passwortüberprüfung fehlerhaft"},
      {"German", German_language[132], "Falsches Passwort, es verbleiben %d Versuche."},
      {"German", German_language[7], "OK"},
      {"Spanish", Spanish_language[0], "Olvide la contraseña"},
      {"Spanish", Spanish_language[22], "Error de coincidencia de contraseña"},
      {"Spanish", Spanish_language[132], "Contraseña incorrecta,% d posibilidades restantes."},
      {"Spanish", Spanish_language[7], "ok"},
      {"Spanish", Spanish_language[14], "Cancel"},
      // English rows are copied with their slips; a few that an escaping fault would spoil.
      {"English", eng_language[33], "Canceling in progress…"},
      {"English", eng_language[50], "Fringerprint entry erroes has over 10 times."},
      {"English", eng_language[52], "If the input is incorrect for , the device will be restored to factory default settings."},
      {"English", eng_language[97], windows ? "Password changed failed : Wrong password" : "Password changed failed"},
      {"English", eng_language[99],
       windows ? "Password changed failed : Wrong password" : "Password changed failed : insufficient authorization"},
      {"English", eng_language[126], "Please select Fingerprint "},
      {"English", eng_language[134], "Wrong enter up to 10 times, the device will  restore defaulting settings."},
      {"English", eng_language[139],
       "You can protect the data on your drive with a password.\n\nTo access your data, you have to enter your "
       "password each time after connecting this drive. Click \"Next\" to enable password protection."},
  };
  // Each slot is converted to UTF-8 first, so one literal serves both builds.
  for (const auto& row : rows) EXPECT_EQ(Utf8(row.slot), row.expected) << row.language;

  // Captions; the GTK program pads them with blanks, the text before the padding is exact.
  const std::vector<TellingRow> captions = {
      {"SimplifiedChinese", chs_Btnlanguage[0], "下一步"},
      {"SimplifiedChinese", chs_Btnlanguage[1], "关闭"},
      {"TraditionalChinese", TraditionalChinese_Btnlanguage[0], "下一步"},
      {"TraditionalChinese", TraditionalChinese_Btnlanguage[1], "關閉"},
      {"Italian", Italian_Btnlanguage[0], "Prossimo"},
      {"Italian", Italian_Btnlanguage[1], "Chiudi"},
      {"French", French_Btnlanguage[0], "Suivant"},
      {"French", French_Btnlanguage[1], "Fermer"},
      {"German", German_Btnlanguage[0], "Weiter"},
      {"German", German_Btnlanguage[1], "Schließen"},
      {"Spanish", Spanish_Btnlanguage[0], "Siguiente"},
      {"Spanish", Spanish_Btnlanguage[1], "Close"},
      {"Spanish", Spanish_Btnlanguage[6], "Close"},
      {"Spanish", Spanish_Btnlanguage[9], "Complete"},
      {"English", eng_Btnlanguage[8], "Canceling in progress…"},
  };
  for (const auto& row : captions) {
    const std::string actual = Utf8(row.slot);
    // Windows captions are compared whole. GTK captions are compared after trailing blanks are
    // stripped, so the padding length is left to the GTK-only test below.
    EXPECT_EQ(windows ? actual : RightTrimmed(actual), row.expected) << row.language;
  }
}

// Japanese rows 117 to 140 equal the English rows except 123, which differs. Row 116 also differs,
// so 117 is where the copied run begins.
TEST(LanguageTables, JapaneseCarriesTheEnglishTextsFrom117On) {
  for (int i = 117; i <= 140; ++i) {
    if (i == 123) {
      EXPECT_NE(Utf8(jpn_language[i]), Utf8(eng_language[i])) << "row 123 is Japanese";
      continue;
    }
    EXPECT_EQ(Utf8(jpn_language[i]), Utf8(eng_language[i])) << "row " << i;
  }
  EXPECT_NE(Utf8(jpn_language[116]), Utf8(eng_language[116]));
}

#if defined(_WIN32)

// Row 141 exists only in the Windows tables; std::wstring compares UTF-16 units, not bytes.
TEST(LanguageTables, WindowsOnlyRowAndUtf16Slots) {
  EXPECT_EQ(std::wstring(eng_language[141]),
            L"Insufficient authorization, Please obtain the authorization from the administator.");
  // UTF-16 code units, not bytes: four Chinese characters are four units.
  EXPECT_EQ(std::wstring(chs_language[0]), std::wstring(L"\u5FD8\u8BB0\u5BC6\u7801"));
  // Every language fills row 141, Japanese included.
  for (const auto& language : AllTables())
    EXPECT_GT(SlotLength((*language.texts)[141]), 0u) << language.name;
}

#else

// GTK captions must be the exact text plus padding. The English pairs are indexed 0 to 10, so the
// list order is the row order.
TEST(LanguageTables, GtkCaptionsArePaddedWithBlanks) {
  // English: text and number of trailing blanks.
  const std::vector<std::pair<std::string, size_t>> english = {
      {"Next", 14}, {"Close", 13}, {"Change Password", 5}, {"Forget Password", 4},
      {"Add Fingerprint", 7}, {"Delete Fingerprint", 4}, {"Close", 14}, {"Cancel", 14},
      {"Canceling in progress…", 0}, {"Complete", 12}, {"Please Input Password", 0},
  };
  // Each expectation is the text followed by the counted blanks: "Next" with 14 becomes "Next" and
  // fourteen spaces.
  for (size_t i = 0; i < english.size(); ++i)
    EXPECT_EQ(std::string(eng_Btnlanguage[i]), english[i].first + std::string(english[i].second, ' ')) << i;
  EXPECT_STREQ(French_Btnlanguage[2], "Change mot de passe ");
  // This French caption holds a line break, with blanks before it.
  EXPECT_STREQ(French_Btnlanguage[4], "Ajouter une empreinte   \ndigitale");
  // Other languages are padded too, never cut.
  EXPECT_EQ(std::string(German_Btnlanguage[0]).rfind("Weiter  ", 0), 0u);
  // A caption with no padding, compared exactly.
  EXPECT_STREQ(German_Btnlanguage[4], "Fingerabdruck hinzufügen");
}

#endif

}  // namespace
