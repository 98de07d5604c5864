// The agreement flag: set once the user has accepted the end-user agreement, never cleared by
// the programs. While it is set, later starts go straight to the login page.
//
// Windows program: INI file "setting.ini" in the folder "ZARNET_TMP" of the user's temporary
// folder, section "Set", key "ReadFlag", value stored as "<1>".
// GTK program: line file "setting.ini" in the resource folder holding "ReadFlag=1".
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace appcore {

// One key of one section of an INI file, read and written as an unsigned number. Values are
// stored between angle brackets ("<1>"); a read drops the first and last character of the
// stored text and takes its leading decimal digits (0 when there are none).
class IniKeyStore {
 public:
  virtual ~IniKeyStore() = default;
  // 0 and the value, or 1 when the file, the section or the key is missing or the stored text
  // is empty (value is then left alone).
  virtual unsigned ReadUnsigned(const std::filesystem::path& file, std::wstring_view section,
                                std::wstring_view key, unsigned& value) = 0;
  // 0, or 1 when the file cannot be written.
  virtual unsigned WriteUnsigned(const std::filesystem::path& file, std::wstring_view section,
                                 std::wstring_view key, unsigned value) = 0;
};

// A plain INI file reader and writer: sections and keys match without regard to case, blanks
// around keys and values are ignored, other sections, keys and lines are kept as they are.
class PlainIniFile final : public IniKeyStore {
 public:
  unsigned ReadUnsigned(const std::filesystem::path& file, std::wstring_view section,
                        std::wstring_view key, unsigned& value) override;
  unsigned WriteUnsigned(const std::filesystem::path& file, std::wstring_view section,
                         std::wstring_view key, unsigned value) override;
};

// The Windows program's settings folder "<tempFolder>/ZARNET_TMP", created when missing. Empty
// when it can neither be found nor created.
std::filesystem::path SettingsFolderIn(const std::filesystem::path& tempFolder);
// The same in the user's temporary folder.
std::filesystem::path SettingsFolder();
// "<SettingsFolder()>/setting.ini"; empty when there is no settings folder.
std::filesystem::path SettingsFile();

// The agreement flag of the Windows program: the stored "Set"/"ReadFlag" value, 0 (not
// accepted) when the file or key is missing or the file path is empty.
unsigned ReadAgreementFlag(IniKeyStore& ini, const std::filesystem::path& file);
unsigned ReadAgreementFlag(IniKeyStore& ini);
// Stores the flag 1. False when it could not be stored (the agreement shows again next time).
bool WriteAgreementFlag(IniKeyStore& ini, const std::filesystem::path& file);
bool WriteAgreementFlag(IniKeyStore& ini);

}  // namespace appcore

// GTK program: reads "<dir>/setting.ini". Every line holding "ReadFlag" and an '=' sets flag: 0
// when the text after the last '=' (leading blanks skipped) starts with '0', else 1. A missing
// file leaves flag alone. True when the file could be read.
bool readSettingFile(const char* dir, unsigned char& flag);
// GTK program: replaces "<dir>/setting.ini" with the line "ReadFlag=<flag>". False when it could
// not be written, which the caller may ignore (the agreement shows again next time).
bool WriteSettingFile(const char* dir, unsigned char flag);
