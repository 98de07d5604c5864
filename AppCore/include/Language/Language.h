// The current language of the programs and how it is chosen.
//
// Pages read the current language through two views: string_array (UI texts by index) and
// BtnString_arrary (button captions by index). Both always refer to a complete table: they start
// out as English and every load replaces them as a whole. They belong to the user-interface
// thread, like the pages that read them.
//
// The Windows program picks its language once, from the user's UI language, as a "slot"
// (lang::SelectStartupLanguage). The GTK program lets the user pick it from a menu and keeps the
// choice in a small settings file (LoadLanguage, SetLanguageInfo, ReadLanguageInfo,
// lang::ChooseMenuLanguage).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "Language/LanguageTables.h"

namespace lang {

// Windows language slots. 3 is never assigned; any value without tables selects English.
enum Slot : int {
  kSlotSimplifiedChinese = 0,
  kSlotTraditionalChinese = 1,
  kSlotEnglish = 2,
  kSlotJapanese = 4,
  kSlotItalian = 5,
  kSlotFrench = 6,
  kSlotGerman = 7,
  kSlotSpanish = 8,
};

// The slot of a Windows UI language identifier (LANGID); English for every language without one.
int SlotFromLangId(uint16_t langId);
// The tables of a slot: English for a slot without tables, and English captions for Japanese.
const LangTextTable& TextTableOfSlot(int slot);
const LangButtonTable& ButtonTableOfSlot(int slot);

}  // namespace lang

// Language identifiers of the GTK program, as stored in its settings file. It has no Japanese.
enum LanguageID_T : int {
  kLangIdEnglish = 0,
  kLangIdFrench = 1,
  kLangIdGerman = 2,
  kLangIdItalian = 3,
  kLangIdSpanish = 4,
  kLangIdSimplifiedChinese = 5,
  kLangIdTraditionalChinese = 6,
};
inline constexpr int kLanguageIdCount = 7;

// Names of the languages in LanguageID_T order; they label the GTK program's language menu items
// and (the first five) its agreement language list. "TraditioalChinese" is spelt so on purpose:
// it is the label users know.
extern const char comboText[kLanguageIdCount][32];

namespace lang {
// The tables of an identifier; null outside 0-6.
const LangTextTable* TextTableOfId(int id);
const LangButtonTable* ButtonTableOfId(int id);
}  // namespace lang

#if defined(_WIN32)

// Owned copies of the current UI texts.
extern std::array<std::wstring, kLangTextRows> string_array;
// The current button captions (slots of the constant tables).
extern std::array<const wchar_t*, kLangButtonRows> BtnString_arrary;

namespace lang {
// Loads a slot: copies its texts into string_array and points BtnString_arrary at its captions.
void LoadLanguageSlot(int slot);
// The slot loaded last (2, English, until the first load). The login page sizes its link by it.
int CurrentLanguageSlot();
// Start-up selection: the user's default UI language, mapped to a slot and loaded.
void SelectStartupLanguage();
}  // namespace lang

#else

// The current UI texts and button captions (slots of the constant tables).
extern std::array<const char*, kLangTextRows> string_array;
extern std::array<const char*, kLangButtonRows> BtnString_arrary;
// The identifier loaded last (English until the first load).
extern char LdLanID;

// Points the views at the tables of id. An id outside 0-6 changes nothing.
void LoadLanguage(LanguageID_T id);
// Writes the settings file with id. The folder argument is not used: the file's place is fixed
// (see lang::LanguageSettingsPath). False when the file could not be written, which the caller
// may ignore: the language already took effect.
bool SetLanguageInfo(LanguageID_T id, const char* resDir);
// Reads the settings file into id: 0 (English) when it cannot be opened, 5 (Simplified Chinese)
// when it holds no ':', otherwise the digit after the last ':' of the last line holding one.
// The value is taken as stored and may lie outside 0-6; SelectStartupLanguage guards against that.
void ReadLanguageInfo(char& id);

namespace lang {

// The settings file: "ZarnetSetting" in the temporary folder ("/tmp/ZarnetSetting" by default),
// shared by every run of the program on the machine.
std::filesystem::path LanguageSettingsPath();
void ReadLanguageSetting(const std::filesystem::path& file, char& id);
bool WriteLanguageSetting(const std::filesystem::path& file, LanguageID_T id);

// The identifier whose name the label starts with (menu item labels carry the names);
// English when none does or the label is null.
LanguageID_T LanguageFromMenuLabel(const char* label);

// Start-up: reads the settings file, falls back to English for a value outside 0-6, stores the
// identifier in LdLanID and loads it. Returns the identifier loaded.
LanguageID_T SelectStartupLanguage(const std::filesystem::path& file);
LanguageID_T SelectStartupLanguage();

// A language menu item was chosen: selects the language its label names, loads it and writes the
// settings file. The window that owns the menu then refreshes its texts. Returns the identifier.
LanguageID_T ChooseMenuLanguage(const char* label, const std::filesystem::path& file);
LanguageID_T ChooseMenuLanguage(const char* label);

}  // namespace lang

#endif

namespace lang {
// The current text of a row that holds one "%d" conversion, formatted with value. An index
// outside the table gives an empty text.
#if defined(_WIN32)
std::wstring FormatText(int index, int value);
#else
std::string FormatText(int index, int value);
#endif

// What the pages show: the current text of a row (with value, FormatText's) and the current
// caption of a button row. An index outside the table, or a row without a text, gives an empty text.
#if defined(_WIN32)
std::wstring UiText(int index, std::optional<int> value = std::nullopt);
std::wstring ButtonText(int index);
#else
std::string UiText(int index, std::optional<int> value = std::nullopt);
std::string ButtonText(int index);
#endif
}  // namespace lang
