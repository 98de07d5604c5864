/*
 * Keeps unsigned values in INI-style files by rewriting whole lines. PlainIniFile reads the lines
 * with ReadTextLines and finds the section and key with FindKey. WriteUnsigned replaces, inserts
 * or appends a key=<value> line, then writes the whole file back with ReplaceTextFile. The
 * agreement flag lives under section Set, key ReadFlag, in setting.ini inside a ZARNET_TMP folder
 * of the temporary folder; an empty path makes reads give 0 and writes fail. readSettingFile and
 * WriteSettingFile handle a separate ReadFlag file in a folder the caller names.
 */
#include "Agreement/Settings.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <system_error>
#include <vector>

#include "Locale/Locale.h"
#include "Log/MyLog.h"
#include "Platform.h"
#include "TextFile.h"

namespace appcore {

namespace {

constexpr std::wstring_view kSection = L"Set";
constexpr std::wstring_view kKey = L"ReadFlag";
// Every line written back ends in CR LF, whatever it ended with when read, since ReadTextLines
// drops both.
constexpr const char* kIniLineEnd = "\r\n";

// Only spaces and tabs are trimmed; an all-blank text gives an empty view.
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Compares byte by byte, ignoring ASCII case only; texts of different lengths never match.
bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// The section name of a "[name]" line.
bool SectionOf(std::string_view line, std::string_view& name) {
  const std::string_view text = Trim(line);
  // "  [ Set ]  " gives the name "Set"; "[]" gives an empty name.
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  name = Trim(text.substr(1, text.size() - 2));
  return true;
}

// The key and value of a "key=value" line.
bool KeyOf(std::string_view line, std::string_view& key, std::string_view& value) {
  // The split is at the first '=', so a value may hold '=': "a = b=c" gives key "a" and value
  // "b=c".
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  key = Trim(line.substr(0, equals));
  value = Trim(line.substr(equals + 1));
  return true;
}

// Where a key sits in an INI file's lines.
struct KeyPlace {
  bool sectionFound = false;
  size_t sectionEnd = 0;  // index after the section's last non-blank line
  bool keyFound = false;
  size_t keyLine = 0;
};

// One pass reads only the first section whose name matches, and in it only the first matching key.
KeyPlace FindKey(const std::vector<std::string>& lines, std::string_view section,
                 std::string_view key) {
  KeyPlace place;
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (SectionOf(lines[i], name)) {
      if (inSection) break;  // the section ended; a later one of the same name is not read
      inSection = EqualNoCase(name, section);
      if (inSection) {
        place.sectionFound = true;
        place.sectionEnd = i + 1;
      }
      continue;
    }
    if (!inSection) continue;
    // Blank lines do not move sectionEnd. With lines "[Set]", "a=1", "", "[X]", sectionEnd is 2,
    // so a new key goes in before the blank line.
    if (!Trim(lines[i]).empty()) place.sectionEnd = i + 1;
    std::string_view k, v;
    if (!place.keyFound && KeyOf(lines[i], k, v) && EqualNoCase(k, key)) {
      place.keyFound = true;
      place.keyLine = i;
    }
  }
  return place;
}

// Reads digits up to the first non-digit and saturates at UINT_MAX once it is reached. "12x" gives
// 12; "" or "x" gives 0.
unsigned LeadingDecimal(std::string_view text) {
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    const unsigned digit = static_cast<unsigned>(c - '0');
    value = (value > (UINT_MAX - digit) / 10) ? UINT_MAX : value * 10 + digit;
  }
  return value;
}

}  // namespace

unsigned PlainIniFile::ReadUnsigned(const std::filesystem::path& file, std::wstring_view section,
                                    std::wstring_view key, unsigned& value) {
  std::vector<std::string> lines;
  const std::string sectionName = plat::WideToUtf8(section);
  const std::string keyName = plat::WideToUtf8(key);
  std::string_view stored;
  bool found = false;
  if (ReadTextLines(file, lines)) {
    const KeyPlace place = FindKey(lines, sectionName, keyName);
    std::string_view k;
    // A key whose value is empty counts as not found.
    found = place.keyFound && KeyOf(lines[place.keyLine], k, stored) && !stored.empty();
  }
  if (!found) {
    MyPrintLogW(0, "PlainIniFile::ReadUnsigned", L"cannot read %ls, section %ls, key %ls\n",
                file.wstring().c_str(), std::wstring(section).c_str(), std::wstring(key).c_str());
    // On failure the result is nonzero and value is left as the caller set it.
    return 1;
  }
  // The stored text is "<value>": drop its first and last character.
  value = LeadingDecimal(stored.size() >= 2 ? stored.substr(1, stored.size() - 2) : "");
  return 0;
}

unsigned PlainIniFile::WriteUnsigned(const std::filesystem::path& file,
                                     std::wstring_view section, std::wstring_view key,
                                     unsigned value) {
  std::vector<std::string> lines;
  // A read that fails for any reason starts from no lines, and the write then makes the file from
  // scratch.
  ReadTextLines(file, lines);  // a missing file starts empty
  const std::string sectionName = plat::WideToUtf8(section);
  const std::string keyName = plat::WideToUtf8(key);
  // Value 1 gives "ReadFlag=<1>".
  const std::string entry = keyName + "=<" + std::to_string(value) + ">";
  const KeyPlace place = FindKey(lines, sectionName, keyName);
  if (place.keyFound) {
    lines[place.keyLine] = entry;
  } else if (place.sectionFound) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(place.sectionEnd), entry);
  } else {
    // With no matching section, a new one is appended at the end of the file.
    lines.push_back("[" + sectionName + "]");
    lines.push_back(entry);
  }
  std::string text;
  for (const std::string& line : lines) text += line + kIniLineEnd;
  if (!ReplaceTextFile(file, text)) {
    MyPrintLogW(0, "PlainIniFile::WriteUnsigned", L"cannot write %ls, section %ls, key %ls\n",
                file.wstring().c_str(), std::wstring(section).c_str(), std::wstring(key).c_str());
    return 1;
  }
  return 0;
}

std::filesystem::path SettingsFolderIn(const std::filesystem::path& tempFolder) {
  if (tempFolder.empty()) return {};
  const std::filesystem::path folder = tempFolder / "ZARNET_TMP";
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return folder;
  // If create_directory returns false because the folder appeared meanwhile, the second
  // is_directory still accepts it; any other failure gives an empty path.
  if (std::filesystem::create_directory(folder, ec) || std::filesystem::is_directory(folder, ec))
    return folder;
  return {};
}

std::filesystem::path SettingsFolder() { return SettingsFolderIn(plat::TempFolder()); }

std::filesystem::path SettingsFile() {
  const std::filesystem::path folder = SettingsFolder();
  return folder.empty() ? folder : folder / "setting.ini";
}

unsigned ReadAgreementFlag(IniKeyStore& ini, const std::filesystem::path& file) {
  if (file.empty()) return 0;
  unsigned flag = 0;
  // A missing file, key or value reads as 0, just like a stored 0.
  if (ini.ReadUnsigned(file, kSection, kKey, flag) != 0) return 0;
  return flag;
}

unsigned ReadAgreementFlag(IniKeyStore& ini) { return ReadAgreementFlag(ini, SettingsFile()); }

bool WriteAgreementFlag(IniKeyStore& ini, const std::filesystem::path& file) {
  if (file.empty()) return false;
  // Only 1 is ever written, so these functions set the flag but never clear it.
  return ini.WriteUnsigned(file, kSection, kKey, 1) == 0;
}

bool WriteAgreementFlag(IniKeyStore& ini) { return WriteAgreementFlag(ini, SettingsFile()); }

}  // namespace appcore

namespace {

std::filesystem::path GtkSettingsFile(const char* dir) {
  // A null folder gives an empty path, which ReplaceTextFile refuses.
  if (dir == nullptr) return {};
  return std::filesystem::path(dir) / "setting.ini";
}

}  // namespace

bool readSettingFile(const char* dir, unsigned char& flag) {
  std::vector<std::string> lines;
  if (!appcore::ReadTextLines(GtkSettingsFile(dir), lines)) return false;
  for (const std::string& line : lines) {
    // Every line that contains ReadFlag anywhere sets the flag, so the last one wins, taking its
    // value after the last '='. A value that starts with '0' gives 0, anything else (empty
    // included) gives 1. With no such line, flag is untouched but the result is still true.
    if (line.find("ReadFlag") == std::string::npos) continue;
    const size_t equals = line.rfind('=');
    if (equals == std::string::npos) continue;
    const size_t value = line.find_first_not_of(" \t", equals + 1);
    flag = (value != std::string::npos && line[value] == '0') ? 0 : 1;
  }
  return true;
}

bool WriteSettingFile(const char* dir, unsigned char flag) {
  char line[32];
  // Flag 1 gives "ReadFlag=1\n", so n is 11; even 255 needs only 13 bytes of the 32.
  const int n = std::snprintf(line, sizeof line, "ReadFlag=%d\n", static_cast<int>(flag));
  if (n <= 0 || static_cast<size_t>(n) >= sizeof line) return false;
  return appcore::ReplaceTextFile(GtkSettingsFile(dir),
                                  std::string_view(line, static_cast<size_t>(n)));
}
