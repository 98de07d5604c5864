// The platform's language and folder queries that the language and settings code build on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Locale/Locale.h"

namespace {

// The encoding after the dot and the modifier after @ are ignored, so "fr_BE@euro" is read as
// fr_BE. An unknown region gives the language's base id ("fr_XX" gives 0x040C). C, POSIX, empty,
// null and unlisted languages give 0x0409.
TEST(Locale, LocaleNamesMapToLanguageIds) {
  struct Case {
    const char* name;
    uint16_t langId;
  };
  const Case cases[] = {
      {"zh_CN.UTF-8", 0x0804}, {"zh_TW.UTF-8", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG.GB2312", 0x1004},
      {"zh", 0x0804},          {"ja_JP.eucJP", 0x0411}, {"it_CH.UTF-8", 0x0810}, {"fr_CA", 0x0C0C},
      {"fr_BE@euro", 0x080C},  {"fr_XX", 0x040C},       {"de_AT.UTF-8", 0x0C07}, {"es_AR", 0x2C0A},
      {"ru_RU.UTF-8", 0x0419}, {"en_GB.UTF-8", 0x0809}, {"C", 0x0409},           {"POSIX", 0x0409},
      {"C.UTF-8", 0x0409},     {"", 0x0409},            {"pt_BR.UTF-8", 0x0409}, {nullptr, 0x0409},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plat::LangIdFromLocaleName(c.name), c.langId) << (c.name ? c.name : "(null)");
}

#if !defined(_WIN32)

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // Saves the present value, if any, before setting or unsetting, so the destructor can restore
  // it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  // Puts the saved value back, or unsets the variable if it had none before.
  ~ScopedEnv() {
    if (hadOld_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool hadOld_ = false;
};

// LC_ALL wins over LC_MESSAGES, which wins over LANG. An empty LC_MESSAGES counts as unset, so
// LANG then decides.
TEST(Locale, UiLanguageFollowsTheFirstLocaleVariableSet) {
  ScopedEnv all("LC_ALL", nullptr);
  ScopedEnv messages("LC_MESSAGES", "de_CH.UTF-8");
  ScopedEnv lang("LANG", "fr_FR.UTF-8");
  EXPECT_EQ(plat::UserDefaultUILanguage(), 0x0807);
  {
    ScopedEnv override("LC_ALL", "zh_TW.UTF-8");
    EXPECT_EQ(plat::UserDefaultUILanguage(), 0x0404);
  }
  ScopedEnv noMessages("LC_MESSAGES", "");
  EXPECT_EQ(plat::UserDefaultUILanguage(), 0x040C);
}

// A trailing slash is dropped from TMPDIR, and a relative or unset TMPDIR is replaced by /tmp.
TEST(Locale, TempFolderFollowsTmpdir) {
  {
    ScopedEnv tmpdir("TMPDIR", "/var/scratch/");
    EXPECT_EQ(plat::TempFolder(), std::filesystem::path("/var/scratch"));
  }
  {
    ScopedEnv tmpdir("TMPDIR", "relative/dir");  // not a folder anyone can rely on
    EXPECT_EQ(plat::TempFolder(), std::filesystem::path("/tmp"));
  }
  ScopedEnv tmpdir("TMPDIR", nullptr);
  EXPECT_EQ(plat::TempFolder(), std::filesystem::path("/tmp"));
}

#endif

// The folder returned must be the one holding the running test binary, whose name differs by
// platform.
TEST(Locale, ExecutableFolderHoldsThisTest) {
  const std::filesystem::path folder = plat::ExecutableFolder();
  ASSERT_FALSE(folder.empty());
#if defined(_WIN32)
  EXPECT_TRUE(std::filesystem::exists(folder / "language_test.exe"));
#else
  EXPECT_TRUE(std::filesystem::exists(folder / "language_test"));
#endif
}

}  // namespace
