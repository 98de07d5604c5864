// Feeds arbitrary file contents to the readers of the settings files: the INI reader (each kind of
// value, and a whole section through buffers of several sizes), the agreement flag of both programs
// and the language setting. The input is the file; each reader reads it from a private folder.
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Agreement/Settings.h"
#include "Ini/IniFile.h"
#include "Language/Language.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Folder {
  std::filesystem::path path;
  Folder() {
    path = std::filesystem::temp_directory_path() / ("zarnet-settings-fuzz-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

void Put(const std::filesystem::path& file, const uint8_t* data, size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  const std::filesystem::path ini = folder.path / "setting.ini";
  Put(ini, data, size);
  const std::wstring path = ini.wstring();

  for (const wchar_t* section : {L"Set", L"Main"}) {
    for (const wchar_t* key : {L"ReadFlag", L"Value"}) {
      std::wstring text;
      CIniFile::ReadIniFile(path.c_str(), section, key, &text);
      Check(text.size() < CIniFile::kReadChars);
      for (const unsigned chars : {1u, 8u, 64u}) {
        auto out = std::make_unique<wchar_t[]>(chars);
        if (CIniFile::ReadIniFile(path.c_str(), section, key, chars, out.get()) == 0) {
          Check(std::wcslen(out.get()) < chars);
        }
      }
      unsigned number = 0;
      CIniFile::ReadIniFile(path.c_str(), section, key, &number);
      unsigned long long wide = 0;
      CIniFile::ReadIniFile(path.c_str(), section, key, &wide);
      unsigned char byte = 0;
      CIniFile::ReadIniFile(path.c_str(), section, key, &byte);
    }
    for (const unsigned chars : {16u, 1024u, 32768u}) {
      std::vector<CIniKeyInfo> pairs;
      if (CIniFile::EnumKeyInfos(path.c_str(), section, chars, pairs) == 0) {
        size_t total = 0;
        for (const CIniKeyInfo& pair : pairs) total += pair.m_Key.size() + pair.m_Value.size();
        Check(total < chars);
      }
    }
  }

  // The Windows program's agreement flag, and the GTK program's.
  appcore::PlainIniFile plain;
  appcore::ReadAgreementFlag(plain, ini);
  unsigned char flag = 7;
  if (readSettingFile(folder.path.string().c_str(), flag)) Check(flag <= 1 || flag == 7);

  // The language setting, as stored and as the start-up takes it.
  char id = -1;
  lang::ReadLanguageSetting(ini, id);
  const LanguageID_T startup = lang::SelectStartupLanguage(ini);
  Check(startup >= 0 && startup < kLanguageIdCount);
  return 0;
}
