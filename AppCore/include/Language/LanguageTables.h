// The compiled-in text tables: one UI-text table and one button-caption table per language.
//
// The tables are generated at build time from texts/<Language>.lang (see docs/languages.md).
// The Windows program's slots hold UTF-16 (wchar_t is 16-bit there), the GTK program's slots hold
// UTF-8. Every slot is zero-terminated and zero-padded. Rows are addressed by their fixed index.
#pragma once

#if defined(_WIN32)
using LangChar = wchar_t;
#else
using LangChar = char;
#endif
inline constexpr int kLangTextRows = 144;
inline constexpr int kLangTextSlot = 350;
inline constexpr int kLangButtonRows = 11;
inline constexpr int kLangButtonSlot = 64;

using LangTextTable = LangChar[kLangTextRows][kLangTextSlot];
using LangButtonTable = LangChar[kLangButtonRows][kLangButtonSlot];

extern const LangTextTable eng_language;
extern const LangTextTable French_language;
extern const LangTextTable German_language;
extern const LangTextTable Italian_language;
extern const LangTextTable Spanish_language;
extern const LangTextTable chs_language;
extern const LangTextTable cht_language;
extern const LangTextTable jpn_language;

// There is no Japanese caption table: Japanese takes the English captions.
extern const LangButtonTable eng_Btnlanguage;
extern const LangButtonTable French_Btnlanguage;
extern const LangButtonTable German_Btnlanguage;
extern const LangButtonTable Italian_Btnlanguage;
extern const LangButtonTable Spanish_Btnlanguage;
extern const LangButtonTable chs_Btnlanguage;
extern const LangButtonTable TraditionalChinese_Btnlanguage;
