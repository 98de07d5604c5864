// The user's language and the folders the programs keep their files in.
#pragma once

#include <cstdint>
#include <filesystem>

namespace plat {

// The user's default user-interface language as a Windows language identifier (LANGID: primary
// language in the low 10 bits, sublanguage above). Windows asks the system; elsewhere it is read
// from LC_ALL, LC_MESSAGES or LANG (the first that is set), and a locale this table does not know
// gives 0x0409 (English, United States).
uint16_t UserDefaultUILanguage();

// The language identifier of a POSIX locale name such as "fr_CA.UTF-8" or "zh_TW"; 0x0409 for
// "C", "POSIX", an empty name and languages the suite has no table for.
uint16_t LangIdFromLocaleName(const char* name);

// The user's temporary folder, without a trailing separator. Windows asks the system (which
// follows TMP and TEMP); elsewhere it is TMPDIR when set to an absolute path, otherwise "/tmp".
std::filesystem::path TempFolder();

// The folder that holds the running executable; empty when the system cannot tell.
std::filesystem::path ExecutableFolder();

}  // namespace plat
