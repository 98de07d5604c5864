/*
 * Picks the user-interface texts and button labels for one language and publishes them through the
 * global arrays string_array and BtnString_arrary, which UiText, FormatText and ButtonText read
 * with range checks. On Windows the language comes from the user's default UI LANGID, mapped to a
 * table slot by series of ids. Elsewhere it is a language id in menu order, kept as a
 * "Language:<id>" line in a file of the temporary folder and chosen from a menu label. Both paths
 * start on English tables, so texts are readable before any load.
 */
#include "Language/Language.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cstring>
#include <string_view>
#include <vector>

#include "Agreement/TextFile.h"
#include "Locale/Locale.h"

// Menu labels indexed by language id; kTablesOfId must list its tables in this same order, since
// LanguageFromMenuLabel's index selects them.
const char comboText[kLanguageIdCount][32] = {
    "English", "French", "German", "Italian", "Spanish", "SimplifiedChinese", "TraditioalChinese",
};

namespace lang {

namespace {

// One family of LANGIDs: every id from first to last whose distance from first is a multiple of
// step maps to slot.
struct SlotRange {
  uint16_t first;
  uint16_t last;
  uint16_t step;
  int slot;
};

// LANGIDs of the languages with tables. The sublanguage sits above bit 10, so every family is an
// arithmetic series of 0x0400.
constexpr SlotRange kLangIdSlots[] = {
    {0x0804, 0x0804, 0x0400, kSlotSimplifiedChinese},
    {0x0404, 0x0404, 0x0400, kSlotTraditionalChinese},
    {0x0C04, 0x1404, 0x0400, kSlotTraditionalChinese},  // Hong Kong, Singapore, Macao
    {0x0411, 0x0411, 0x0400, kSlotJapanese},
    {0x0410, 0x0810, 0x0400, kSlotItalian},
    {0x040C, 0x180C, 0x0400, kSlotFrench},
    {0x0407, 0x1407, 0x0400, kSlotGerman},
    {0x040A, 0x500A, 0x0400, kSlotSpanish},
};

struct TablePair {
  const LangTextTable* texts;
  const LangButtonTable* buttons;
};

// Japanese pairs its own texts with English buttons; any slot not listed, kSlotEnglish included,
// gets the English tables.
TablePair TablesOfSlot(int slot) {
  switch (slot) {
    case kSlotSimplifiedChinese: return {&chs_language, &chs_Btnlanguage};
    case kSlotTraditionalChinese: return {&cht_language, &TraditionalChinese_Btnlanguage};
    case kSlotJapanese: return {&jpn_language, &eng_Btnlanguage};
    case kSlotItalian: return {&Italian_language, &Italian_Btnlanguage};
    case kSlotFrench: return {&French_language, &French_Btnlanguage};
    case kSlotGerman: return {&German_language, &German_Btnlanguage};
    case kSlotSpanish: return {&Spanish_language, &Spanish_Btnlanguage};
    default: return {&eng_language, &eng_Btnlanguage};
  }
}

constexpr TablePair kTablesOfId[kLanguageIdCount] = {
    {&eng_language, &eng_Btnlanguage},
    {&French_language, &French_Btnlanguage},
    {&German_language, &German_Btnlanguage},
    {&Italian_language, &Italian_Btnlanguage},
    {&Spanish_language, &Spanish_Btnlanguage},
    {&chs_language, &chs_Btnlanguage},
    {&cht_language, &TraditionalChinese_Btnlanguage},
};

// Turns a two-dimensional character table into one pointer per row; being constexpr it can
// initialise the constinit arrays below, and the pointers stay valid because the tables are
// static.
template <size_t N, size_t Slot>
constexpr std::array<const LangChar*, N> SlotPointers(const LangChar (&table)[N][Slot]) {
  std::array<const LangChar*, N> views{};
  for (size_t i = 0; i < N; ++i) views[i] = table[i];
  return views;
}

}  // namespace

// Ranges are tried in order and the first match wins. Example: 0x100C minus 0x040C is 0x0C00, a
// multiple of 0x0400 within 0x040C..0x180C, so French; an id in no range gives English.
int SlotFromLangId(uint16_t langId) {
  for (const auto& range : kLangIdSlots) {
    if (langId >= range.first && langId <= range.last && (langId - range.first) % range.step == 0)
      return range.slot;
  }
  return kSlotEnglish;
}

const LangTextTable& TextTableOfSlot(int slot) { return *TablesOfSlot(slot).texts; }
const LangButtonTable& ButtonTableOfSlot(int slot) { return *TablesOfSlot(slot).buttons; }

// Out-of-range ids give nullptr rather than a fallback table, so callers can refuse them.
const LangTextTable* TextTableOfId(int id) {
  return (id >= 0 && id < kLanguageIdCount) ? kTablesOfId[id].texts : nullptr;
}
const LangButtonTable* ButtonTableOfId(int id) {
  return (id >= 0 && id < kLanguageIdCount) ? kTablesOfId[id].buttons : nullptr;
}

}  // namespace lang

// Starts on English buttons on every platform and is replaced whole by each language load.
constinit std::array<const LangChar*, kLangButtonRows> BtnString_arrary =
    lang::SlotPointers(eng_Btnlanguage);

#if defined(_WIN32)

namespace {

// The slot last passed to LoadLanguageSlot, kept as given even when that slot fell back to English
// tables.
int g_slot = lang::kSlotEnglish;

// Copies each row of the table into an owned wide string.
std::array<std::wstring, kLangTextRows> CopyTexts(const LangTextTable& table) {
  std::array<std::wstring, kLangTextRows> texts;
  for (int i = 0; i < kLangTextRows; ++i) texts[i] = table[i];
  return texts;
}

}  // namespace

std::array<std::wstring, kLangTextRows> string_array = CopyTexts(eng_language);

namespace lang {

// Replaces the texts row by row and the button pointers at once; any int is accepted, unknown
// slots loading English.
void LoadLanguageSlot(int slot) {
  const LangTextTable& texts = TextTableOfSlot(slot);
  for (int i = 0; i < kLangTextRows; ++i) string_array[i] = texts[i];
  BtnString_arrary = SlotPointers(ButtonTableOfSlot(slot));
  g_slot = slot;
}

int CurrentLanguageSlot() { return g_slot; }

void SelectStartupLanguage() { LoadLanguageSlot(SlotFromLangId(plat::UserDefaultUILanguage())); }

}  // namespace lang

#else

// Here the current texts are only pointers into the static tables, so a language switch swaps
// pointers.
constinit std::array<const char*, kLangTextRows> string_array = lang::SlotPointers(eng_language);
// The current language id; set by SelectStartupLanguage and ChooseMenuLanguage, not by
// LoadLanguage.
char LdLanID = kLangIdEnglish;

// When either table lookup fails the current arrays stay as they are, so an out-of-range id
// changes nothing.
void LoadLanguage(LanguageID_T id) {
  const LangTextTable* texts = lang::TextTableOfId(id);
  const LangButtonTable* buttons = lang::ButtonTableOfId(id);
  if (texts == nullptr || buttons == nullptr) return;
  string_array = lang::SlotPointers(*texts);
  BtnString_arrary = lang::SlotPointers(*buttons);
}

bool SetLanguageInfo(LanguageID_T id, const char* /*resDir*/) {
  return lang::WriteLanguageSetting(lang::LanguageSettingsPath(), id);
}

void ReadLanguageInfo(char& id) { lang::ReadLanguageSetting(lang::LanguageSettingsPath(), id); }

namespace lang {

std::filesystem::path LanguageSettingsPath() { return plat::TempFolder() / "ZarnetSetting"; }

// An unreadable file gives English. Otherwise each line with a ':' overwrites the value with one
// character after its last colon, minus '0', and the last such line wins: "Language:3" gives 3,
// and a file without any colon gives kLangIdSimplifiedChinese. A line ending at its colon gives
// '\n' - '0', a negative value that the caller's range check turns into English.
void ReadLanguageSetting(const std::filesystem::path& file, char& id) {
  std::vector<std::string> lines;
  if (!appcore::ReadTextLines(file, lines)) {
    id = kLangIdEnglish;
    return;
  }
  char value = kLangIdSimplifiedChinese;
  for (const std::string& line : lines) {
    const size_t colon = line.rfind(':');
    if (colon == std::string::npos) continue;
    // The character after the last ':' (the line end when nothing follows it).
    const char digit = colon + 1 < line.size() ? line[colon + 1] : '\n';
    value = static_cast<char>(digit - '0');
  }
  id = value;
}

// A negative snprintf result or one at least the buffer size means the line was not formed whole,
// so nothing is written and false returned.
bool WriteLanguageSetting(const std::filesystem::path& file, LanguageID_T id) {
  char line[32];
  const int n = std::snprintf(line, sizeof line, "Language:%d\n", static_cast<int>(id));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof line) return false;
  return appcore::ReplaceTextFile(file, std::string_view(line, static_cast<size_t>(n)));
}

// The label need only start with a menu name; ids are tried from 0, and a null or unmatched label
// gives English.
LanguageID_T LanguageFromMenuLabel(const char* label) {
  if (label == nullptr) return kLangIdEnglish;
  for (int id = 0; id < kLanguageIdCount; ++id) {
    if (std::strncmp(label, comboText[id], std::strlen(comboText[id])) == 0)
      return static_cast<LanguageID_T>(id);
  }
  return kLangIdEnglish;
}

// ReadLanguageSetting always assigns value, and any value outside 0..kLanguageIdCount-1 falls back
// to English, e.g. a stored 9 when fewer languages exist.
LanguageID_T SelectStartupLanguage(const std::filesystem::path& file) {
  char value = kLangIdSimplifiedChinese;
  ReadLanguageSetting(file, value);
  const LanguageID_T id =
      (value >= 0 && value < kLanguageIdCount) ? static_cast<LanguageID_T>(value) : kLangIdEnglish;
  LdLanID = static_cast<char>(id);
  LoadLanguage(id);
  return id;
}

LanguageID_T SelectStartupLanguage() { return SelectStartupLanguage(LanguageSettingsPath()); }

// Loads before writing, so a write failure still changes the language for this run but not for the
// next start.
LanguageID_T ChooseMenuLanguage(const char* label, const std::filesystem::path& file) {
  const LanguageID_T id = LanguageFromMenuLabel(label);
  LdLanID = static_cast<char>(id);
  LoadLanguage(id);
  WriteLanguageSetting(file, id);  // a file that cannot be written is ignored
  return id;
}

LanguageID_T ChooseMenuLanguage(const char* label) {
  return ChooseMenuLanguage(label, LanguageSettingsPath());
}

}  // namespace lang

#endif

namespace lang {

#if defined(_WIN32)
// swprintf reports a negative count when the formatted row does not fit the buffer, so an overlong
// result comes back empty.
std::wstring FormatText(int index, int value) {
  if (index < 0 || index >= kLangTextRows) return {};
  wchar_t out[kLangTextSlot + 16];
  const int n = std::swprintf(out, sizeof out / sizeof out[0], string_array[index].c_str(), value);
  return n < 0 ? std::wstring() : std::wstring(out, static_cast<size_t>(n));
}
#else
// snprintf returns the full would-be length, so the result is cut to the buffer size minus the
// terminator instead of being dropped.
std::string FormatText(int index, int value) {
  if (index < 0 || index >= kLangTextRows) return {};
  char out[kLangTextSlot + 16];
  const int n = std::snprintf(out, sizeof out, string_array[index], value);
  if (n < 0) return {};
  return std::string(out, std::min(static_cast<size_t>(n), sizeof out - 1));
}
#endif

#if defined(_WIN32)
// Without a value the row comes back as stored, with no formatting, so any '%' in it stays
// literal.
std::wstring UiText(int index, std::optional<int> value) {
  if (value) return FormatText(index, *value);
  if (index < 0 || index >= kLangTextRows) return {};
  return string_array[index];
}

std::wstring ButtonText(int index) {
  if (index < 0 || index >= kLangButtonRows || BtnString_arrary[index] == nullptr) return {};
  return BtnString_arrary[index];
}
#else
std::string UiText(int index, std::optional<int> value) {
  if (value) return FormatText(index, *value);
  if (index < 0 || index >= kLangTextRows || string_array[index] == nullptr) return {};
  return string_array[index];
}

std::string ButtonText(int index) {
  if (index < 0 || index >= kLangButtonRows || BtnString_arrary[index] == nullptr) return {};
  return BtnString_arrary[index];
}
#endif

}  // namespace lang
