// Choosing the current language: the Windows start-up map and load, the GTK program's settings
// file and language menu, and formatting of the "%d" rows.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>
#include <iterator>
#include <fstream>
#include <sstream>
#include <string>

#include "Language/Language.h"
#include "TempDir.h"

namespace {

// Checks SlotFromLangId on whole ids. The listed Chinese, Japanese, Italian, French, German and
// Spanish variants go to their slot. Neighbours just past each series, 0, 0xFFFF and 0x0004 go to
// English. 0x0004 and 0x1804 share their low byte with the Chinese ids, so the lookup cannot go by
// that byte alone.
TEST(LanguageSlots, UiLanguageMapsToSlot) {
  // One expectation: the UI language id handed to SlotFromLangId and the slot it must return.
  struct Case {
    uint16_t langId;
    int slot;
  };
  const Case cases[] = {
      {0x0804, lang::kSlotSimplifiedChinese},
      {0x0404, lang::kSlotTraditionalChinese}, {0x0C04, lang::kSlotTraditionalChinese},
      {0x1004, lang::kSlotTraditionalChinese}, {0x1404, lang::kSlotTraditionalChinese},
      {0x1804, lang::kSlotEnglish},  // next in the series, not in the table
      {0x0411, lang::kSlotJapanese},
      {0x0410, lang::kSlotItalian}, {0x0810, lang::kSlotItalian}, {0x0C10, lang::kSlotEnglish},
      {0x040C, lang::kSlotFrench}, {0x0C0C, lang::kSlotFrench}, {0x180C, lang::kSlotFrench},
      {0x1C0C, lang::kSlotEnglish},
      {0x0407, lang::kSlotGerman}, {0x1407, lang::kSlotGerman}, {0x1807, lang::kSlotEnglish},
      {0x040A, lang::kSlotSpanish}, {0x2C0A, lang::kSlotSpanish}, {0x500A, lang::kSlotSpanish},
      {0x540A, lang::kSlotEnglish},
      {0x0409, lang::kSlotEnglish}, {0x0809, lang::kSlotEnglish}, {0x0419, lang::kSlotEnglish},
      {0x0000, lang::kSlotEnglish}, {0xFFFF, lang::kSlotEnglish},
      {0x0004, lang::kSlotEnglish},  // a bare primary language is no LANGID of the table
  };
  // The id is streamed in hex on failure so a failing case can be matched with its entry in the
  // table above.
  for (const auto& c : cases) EXPECT_EQ(lang::SlotFromLangId(c.langId), c.slot) << std::hex << c.langId;
}

// Slots with no table of their own (negative, gaps such as 3 and 9, far out of range) must resolve
// to the English tables. Japanese has its own text table but no caption table, so its captions are
// the English ones.
TEST(LanguageSlots, SlotsWithoutTablesTakeEnglishAndJapaneseTakesEnglishCaptions) {
  for (int slot : {-1, 3, 9, 100}) {
    // Compares addresses, not contents, so the fallback must be the English table itself rather
    // than a copy holding equal text.
    EXPECT_EQ(&lang::TextTableOfSlot(slot), &eng_language) << slot;
    EXPECT_EQ(&lang::ButtonTableOfSlot(slot), &eng_Btnlanguage) << slot;
  }
  EXPECT_EQ(&lang::TextTableOfSlot(lang::kSlotJapanese), &jpn_language);
  EXPECT_EQ(&lang::ButtonTableOfSlot(lang::kSlotJapanese), &eng_Btnlanguage);
}

#if defined(_WIN32)

// Each load copies a slot's texts into string_array and its captions into BtnString_arrary, and
// records the slot. Every step loads over the previous language, so the checked rows also show
// that nothing of the earlier language survives.
TEST(WindowsLanguage, LoadsTheSlotOfTheUiLanguage) {
  // The table above maps 0x1004 to Traditional Chinese, so row 0 and caption 1 must come out in
  // Traditional characters.
  lang::LoadLanguageSlot(lang::SlotFromLangId(0x1004));  // Chinese (Singapore): Traditional Chinese
  EXPECT_EQ(string_array[0], L"\u5FD8\u8A18\u5BC6\u78BC");  // 忘記密碼
  EXPECT_EQ(std::wstring(BtnString_arrary[1]), L"\u95DC\u9589");  // 關閉
  EXPECT_EQ(lang::CurrentLanguageSlot(), lang::kSlotTraditionalChinese);

  lang::LoadLanguageSlot(lang::SlotFromLangId(0x0419));  // Russian: English
  EXPECT_EQ(string_array[0], L"Forget password");
  // Row 141, the last, is compared with the English table itself: an id with no slot fills every
  // row from English.
  EXPECT_EQ(string_array[141], eng_language[141]);
  EXPECT_EQ(std::wstring(BtnString_arrary[0]), L"Next");

  // Japanese loads its own texts but, having no caption table, English captions for both buttons.
  lang::LoadLanguageSlot(lang::SlotFromLangId(0x0411));  // Japanese texts, English captions
  EXPECT_EQ(string_array[22], jpn_language[22]);
  EXPECT_EQ(std::wstring(BtnString_arrary[0]), L"Next");
  EXPECT_EQ(std::wstring(BtnString_arrary[1]), L"Close");
  EXPECT_EQ(lang::CurrentLanguageSlot(), lang::kSlotJapanese);
}

// Loading an unknown slot after German must overwrite every text and caption row. Any row skipped
// would still hold German and fail the loops below.
TEST(WindowsLanguage, LoadReplacesEveryRowAndUnknownSlotsShowEnglish) {
  lang::LoadLanguageSlot(lang::kSlotGerman);
  lang::LoadLanguageSlot(3);
  for (int i = 0; i < kLangTextRows; ++i) EXPECT_EQ(string_array[i], eng_language[i]) << i;
  for (int i = 0; i < kLangButtonRows; ++i) EXPECT_EQ(BtnString_arrary[i], eng_Btnlanguage[i]) << i;
  // CurrentLanguageSlot returns 3 as passed in, not the English slot whose tables were actually
  // copied.
  EXPECT_EQ(lang::CurrentLanguageSlot(), 3);  // kept as given; the login page sizes by it
}

// FormatText uses row 132 of the loaded table as a printf format with the count: English 3 gives
// "...try 3 more times".
TEST(WindowsLanguage, FormatsTheCountIntoText132) {
  lang::LoadLanguageSlot(lang::kSlotEnglish);
  EXPECT_EQ(lang::FormatText(132, 3), L"Password Wrong! You can only try 3 more times");
  // With 3 the blank flag prints " 3", so the row's ",% d" becomes ", 3" in the result.
  lang::LoadLanguageSlot(lang::kSlotSpanish);  // "% d": the blank flag puts a blank before the number
  EXPECT_EQ(lang::FormatText(132, 3), L"Contrase\u00F1a incorrecta, 3 posibilidades restantes.");
  // kLangTextRows is one past the last row; an index outside the table yields an empty string
  // instead of a read past it.
  EXPECT_EQ(lang::FormatText(kLangTextRows, 3), L"");
  // Restores English because later tests share the same global arrays.
  lang::LoadLanguageSlot(lang::kSlotEnglish);
}

// UiText and ButtonText read whichever slot was loaded last, so switching from Spanish to English
// changes their result with no other call. UiText with a count formats as FormatText does. Indexes
// before 0 or at the row count return empty.
TEST(WindowsLanguage, PagesReadTheLoadedSlotAndNothingOutsideTheTables) {
  lang::LoadLanguageSlot(lang::kSlotSpanish);
  EXPECT_EQ(lang::UiText(132, 3), L"Contrase\u00F1a incorrecta, 3 posibilidades restantes.");
  EXPECT_EQ(lang::UiText(0), std::wstring(Spanish_language[0]));
  EXPECT_EQ(lang::ButtonText(0), std::wstring(Spanish_Btnlanguage[0]));
  lang::LoadLanguageSlot(lang::kSlotEnglish);
  EXPECT_EQ(lang::UiText(0), std::wstring(eng_language[0]));
  EXPECT_EQ(lang::ButtonText(0), std::wstring(eng_Btnlanguage[0]));
  for (int index : {-1, kLangTextRows}) EXPECT_EQ(lang::UiText(index), L"") << index;
  for (int index : {-1, kLangButtonRows}) EXPECT_EQ(lang::ButtonText(index), L"") << index;
}

#else

// Reads in binary so the test sees the exact bytes the writer produced, line ends included.
std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const std::filesystem::path& file, const std::string& content) {
  // The stream is a temporary, flushed and closed at the end of the statement, before any code
  // under test opens the file.
  std::ofstream(file, std::ios::binary) << content;
}

// On this build LoadLanguage points string_array and BtnString_arrary at a language's tables. Ids
// it does not know leave both on the previous language rather than clearing them or switching to
// English.
TEST(GtkLanguage, LoadPointsTheViewsAtTheTablesAndIgnoresUnknownIds) {
  LoadLanguage(kLangIdItalian);
  EXPECT_EQ(string_array[0], Italian_language[0]);
  EXPECT_EQ(string_array[140], Italian_language[140]);
  EXPECT_EQ(BtnString_arrary[10], Italian_Btnlanguage[10]);
  // -1, 7 and 48 have no table; after each, row 0 and caption 0 must still be the Italian ones.
  for (int id : {-1, 7, 48}) {
    LoadLanguage(static_cast<LanguageID_T>(id));
    EXPECT_EQ(string_array[0], Italian_language[0]) << id;
    EXPECT_EQ(BtnString_arrary[0], Italian_Btnlanguage[0]) << id;
  }
  // Back to English for the tests that follow, which share the global views.
  LoadLanguage(kLangIdEnglish);
}

// SelectStartupLanguage reads the setting file, loads the chosen language and stores its id in
// LdLanID. Each case starts from French so that every outcome, English included, shows up as a
// change.
TEST(GtkLanguage, SettingsFileSelectsTheLanguageAtStart) {
  testsupport::TempDir dir;
  const auto file = dir / "ZarnetSetting";
  struct Case {
    const char* content;  // null: no file
    LanguageID_T expected;
    const LangTextTable* table;
  };
  // The character after the last colon in the file decides: "Language:3" gives Italian, and of two
  // lines the later wins. Lines without a colon change nothing, and text with no colon at all or
  // an empty file gives Simplified Chinese. Anything that is not 0 to 6, a missing character
  // included, gives English.
  const Case cases[] = {
      {nullptr, kLangIdEnglish, &eng_language},
      {"Language:3\n", kLangIdItalian, &Italian_language},
      {"Language:1\nLanguage:4\n", kLangIdSpanish, &Spanish_language},  // the last line wins
      {"Language:2\nnothing here\n", kLangIdGerman, &German_language},
      {"no colon at all\n", kLangIdSimplifiedChinese, &chs_language},
      {"", kLangIdSimplifiedChinese, &chs_language},
      {"Language:6", kLangIdTraditionalChinese, &cht_language},  // no line end
      // Values outside 0-6 select English.
      {"Language:9\n", kLangIdEnglish, &eng_language},
      {"Language:\n", kLangIdEnglish, &eng_language},
      {"Language:", kLangIdEnglish, &eng_language},
      {"Language:x\n", kLangIdEnglish, &eng_language},
  };
  for (const auto& c : cases) {
    // Removed before every case so a file left by the previous case cannot decide this one.
    std::filesystem::remove(file);
    if (c.content != nullptr) WriteFile(file, c.content);
    // The tables and LdLanID are both set to French first, because the call must change each of
    // them.
    LoadLanguage(kLangIdFrench);
    LdLanID = kLangIdFrench;
    EXPECT_EQ(lang::SelectStartupLanguage(file), c.expected) << (c.content ? c.content : "(no file)");
    // LdLanID must hold the same id the call returned.
    EXPECT_EQ(LdLanID, static_cast<char>(c.expected));
    // Row 0 shows which table was actually loaded, not only which id was reported.
    EXPECT_EQ(string_array[0], (*c.table)[0]) << (c.content ? c.content : "(no file)");
  }
}

// Only one character is taken, the one right after the last colon, as a number. "Language:12"
// gives 1 and "a:b:5" gives 5. A missing file sets English whatever the variable held before.
TEST(GtkLanguage, ReadLanguageSettingTakesTheCharacterAfterTheLastColon) {
  testsupport::TempDir dir;
  const auto file = dir / "ZarnetSetting";
  // Starts at 0 so the first read must set it.
  char id = 0;
  WriteFile(file, "Language:12\n");  // one character only
  lang::ReadLanguageSetting(file, id);
  EXPECT_EQ(id, 1);
  WriteFile(file, "a:b:5\n");
  lang::ReadLanguageSetting(file, id);
  EXPECT_EQ(id, 5);
  std::filesystem::remove(file);
  // Set to 3 first so that the missing-file result, English, is a visible change.
  id = 3;
  lang::ReadLanguageSetting(file, id);
  EXPECT_EQ(id, kLangIdEnglish);
}

// WriteLanguageSetting replaces the whole file with a single "Language:<id>" line, here
// "Language:1" for French, so extra lines disappear. It returns false when the folder does not
// exist.
TEST(GtkLanguage, WritingTheSettingReplacesTheFile) {
  testsupport::TempDir dir;
  const auto file = dir / "ZarnetSetting";
  WriteFile(file, "Language:6\nstale second line that must go\n");
  EXPECT_TRUE(lang::WriteLanguageSetting(file, kLangIdFrench));
  EXPECT_EQ(ReadFile(file), "Language:1\n");
  EXPECT_FALSE(lang::WriteLanguageSetting(dir / "missing" / "ZarnetSetting", kLangIdFrench));
}

// When the setting's name is a symbolic link, the write returns false and the file the link points
// to keeps its content.
TEST(GtkLanguage, WritingTheSettingRefusesALinkInTheSharedFolder) {
  testsupport::TempDir dir;
  const auto victim = dir / "victim";
  WriteFile(victim, "keep me\n");
  // The link is made after its target is written, so it points at an existing file that the write
  // must leave alone.
  std::filesystem::create_symlink(victim, dir / "ZarnetSetting");
  EXPECT_FALSE(lang::WriteLanguageSetting(dir / "ZarnetSetting", kLangIdGerman));
  EXPECT_EQ(ReadFile(victim), "keep me\n");
}

#ifndef _WIN32
// What another user can plant in the shared temporary folder under the setting's name is read as
// no setting, at once: a FIFO (no writer ever comes), a link to an endless device, 20 GB of hole.
TEST(GtkLanguage, ReadingTheSettingIgnoresWhatIsPlantedInTheSharedFolder) {
  // Each plant is made under the setting's name, the same name that SelectStartupLanguage and
  // WriteLanguageSetting use above.
  testsupport::TempDir dir;
  const auto file = dir / "ZarnetSetting";
  // A valid setting that says French, used as the target of one of the links below.
  WriteFile(dir / "french", "Language:1\n");
  // Each entry plants one kind of object under the setting's name; the loop removes the previous
  // one before planting the next.
  const std::function<void()> plants[] = {
      [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
      [&] { std::filesystem::create_symlink("/dev/zero", file); },
      [&] { std::filesystem::create_symlink(dir / "french", file); },
      [&] {
        WriteFile(file, "Language:1\n");
        // resize_file extends the file with a hole, so it reports 20 GB without taking that room
        // on disk.
        std::filesystem::resize_file(file, 20ull * 1000 * 1000 * 1000);
      },
  };
  const char* what[] = {"a FIFO", "a link to /dev/zero", "a link to a setting", "a 20 GB file"};
  // After each plant the id must come back English, even for the link to a valid French setting,
  // so reading does not follow links.
  for (size_t n = 0; n < std::size(plants); ++n) {
    std::filesystem::remove(file);
    plants[n]();
    // Starts at 3 so an id left untouched would differ from English.
    char id = 3;
    lang::ReadLanguageSetting(file, id);
    EXPECT_EQ(id, kLangIdEnglish) << what[n];
  }
}
#endif

// LanguageFromMenuLabel picks the language whose menu name begins the label, so "French (Canada)"
// still gives French. A label shorter than the name, another spelling, an empty label or null give
// English.
TEST(GtkLanguage, MenuLabelsSelectByPrefix) {
  struct Case {
    const char* label;
    LanguageID_T expected;
  };
  const Case cases[] = {
      {"English", kLangIdEnglish},
      {"French", kLangIdFrench},
      {"German", kLangIdGerman},
      {"Italian", kLangIdItalian},
      {"Spanish", kLangIdSpanish},
      {"SimplifiedChinese", kLangIdSimplifiedChinese},
      {"TraditioalChinese", kLangIdTraditionalChinese},
      {"French (Canada)", kLangIdFrench},        // the name is a prefix of the label
      {"TraditionalChinese", kLangIdEnglish},    // the menu's own spelling differs
      {"Fre", kLangIdEnglish},                   // a label shorter than the name
      {"", kLangIdEnglish},
      {nullptr, kLangIdEnglish},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lang::LanguageFromMenuLabel(c.label), c.expected) << (c.label ? c.label : "(null)");
}

// Choosing the combo entry at index 6 writes "Language:6", sets LdLanID to 6 and switches the
// views to the Traditional Chinese tables at once, without a restart.
TEST(GtkLanguage, ChoosingTraditioalChineseWritesSixAndShowsItsCaptionsAtOnce) {
  testsupport::TempDir dir;
  const auto file = dir / "ZarnetSetting";
  LoadLanguage(kLangIdEnglish);
  EXPECT_EQ(lang::ChooseMenuLanguage(comboText[6], file), kLangIdTraditionalChinese);
  EXPECT_EQ(ReadFile(file), "Language:6\n");
  EXPECT_EQ(LdLanID, 6);
  EXPECT_EQ(BtnString_arrary[0], TraditionalChinese_Btnlanguage[0]);
  // rfind at position 0 tests that the caption starts with these characters; the captions on this
  // build carry trailing blanks after the text.
  EXPECT_EQ(std::string(BtnString_arrary[1]).rfind("關閉", 0), 0u);
  EXPECT_EQ(string_array[0], cht_language[0]);
  // And the next start reads it back.
  LoadLanguage(kLangIdEnglish);
  // Reading the same file at start gives Traditional Chinese again, so writer and reader agree on
  // the format.
  EXPECT_EQ(lang::SelectStartupLanguage(file), kLangIdTraditionalChinese);
  LoadLanguage(kLangIdEnglish);
}

// When the setting cannot be written, the chosen language is still returned and loaded, and the
// missing folder is not created.
TEST(GtkLanguage, AnUnwritableSettingsFileStillChangesTheLanguage) {
  testsupport::TempDir dir;
  LoadLanguage(kLangIdEnglish);
  EXPECT_EQ(lang::ChooseMenuLanguage("German", dir / "no-such-folder" / "ZarnetSetting"), kLangIdGerman);
  EXPECT_EQ(string_array[0], German_language[0]);
  EXPECT_FALSE(std::filesystem::exists(dir / "no-such-folder"));
  LoadLanguage(kLangIdEnglish);
}

// Same results as the Windows build, but in narrow UTF-8 strings; the Simplified Chinese row puts
// the count between characters with no blank.
TEST(GtkLanguage, FormatsTheCountIntoText132) {
  LoadLanguage(kLangIdEnglish);
  EXPECT_EQ(lang::FormatText(132, 3), "Password Wrong! You can only try 3 more times");
  LoadLanguage(kLangIdSpanish);  // "% d": the blank flag puts a blank before the number
  EXPECT_EQ(lang::FormatText(132, 3), "Contraseña incorrecta, 3 posibilidades restantes.");
  LoadLanguage(kLangIdSimplifiedChinese);
  EXPECT_EQ(lang::FormatText(132, 3), "密码错误，还可以输入3次");
  // A negative row gives an empty string.
  EXPECT_EQ(lang::FormatText(-1, 3), "");
  LoadLanguage(kLangIdEnglish);
}

// The counterpart of the Windows pages test: reads follow the last LoadLanguage, and indexes
// outside either table give empty strings.
TEST(GtkLanguage, PagesReadTheLoadedLanguageAndNothingOutsideTheTables) {
  LoadLanguage(kLangIdGerman);
  EXPECT_EQ(lang::UiText(0), std::string(German_language[0]));
  EXPECT_EQ(lang::ButtonText(0), std::string(German_Btnlanguage[0]));
  LoadLanguage(kLangIdEnglish);
  EXPECT_EQ(lang::UiText(132, 3), "Password Wrong! You can only try 3 more times");
  EXPECT_EQ(lang::UiText(0), std::string(eng_language[0]));
  for (int index : {-1, kLangTextRows}) EXPECT_EQ(lang::UiText(index), "") << index;
  for (int index : {-1, kLangButtonRows}) EXPECT_EQ(lang::ButtonText(index), "") << index;
}

#endif

}  // namespace
