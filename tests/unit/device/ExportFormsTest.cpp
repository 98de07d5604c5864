// The generated narrow and wide twins: a refused argument is logged once, under the name of the
// export the caller called, and answered as that export answers.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "Ardeno_USB_APP_API.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Platform.h"
#include "Scripted/ScriptedBackend.h"
#include "TempDir.h"

namespace {

// Unlike CommandTest, this fixture adds no drive and no bridge and starts the library without a
// log, so each case's log holds only the records written after it opens lib.log.
class ExportFormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = std::make_shared<plat::scripted::ScriptedBackend>();
    plat::Install(backend);
    // A null log path with zero length starts the library without a log file.
    InitArdenoUsbAppA_ArdenoAPI(nullptr, 0, 1);
  }
  void TearDown() override {
    while (IsInit() != 0) UnInitArdenoUsbApp_ArdenoAPI();
    // Detaches the logger from lib.log before dir is destroyed with the fixture.
    MyInitLogW(nullptr, 0);
    plat::Install(nullptr);
  }
  // Reads the log in binary so line ends stay as written.
  std::string Log() const {
    std::ifstream in(dir / "lib.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  testsupport::TempDir dir;
  std::shared_ptr<plat::scripted::ScriptedBackend> backend;
};

TEST_F(ExportFormsTest, RefusedArgumentsAreLoggedUnderTheCalledName) {
  ArdenoDevUserInfo info{};
  wchar_t letters[26] = {};
  unsigned count = 26, id = 0;
  ARDENO_HANDLE handle = nullptr;
  // Each case pairs an export name, a call with one refused argument and the expected answer; the
  // IsArdenoDev forms answer 0 instead of 12.
  const struct {
    const char* name;
    std::function<long long()> call;
    long long answer;
  } cases[] = {
      // Wide forms of the operations.
      {"LoginByLetterW_ArdenoAPI", [] { return LoginByLetterW_ArdenoAPI(L'E', L"admin", nullptr); }, 12},
      {"GetUserInfoByLetterW_ArdenoAPI", [] { return GetUserInfoByLetterW_ArdenoAPI(L'E', L"admin", nullptr); }, 12},
      {"LoginByHandleW_ArdenoAPI", [] { return LoginByHandleW_ArdenoAPI(nullptr, L"admin", L"pw"); }, 12},
      {"WriteISOByLetterW_ArdenoAPI", [] { return WriteISOByLetterW_ArdenoAPI(L'E', nullptr, nullptr, 0, 0); }, 12},
      {"GetDevIdByLetterW_ArdenoAPI", [&] { return GetDevIdByLetterW_ArdenoAPI(L'1', &id); }, 12},
      {"IsArdenoDevByLogicW_ArdenoAPI", [] { return IsArdenoDevByLogicW_ArdenoAPI(L'1', 64); }, 0},
      // Twins of the exports written by hand, wide and narrow.
      {"UnlockSecurityPartByLetterW_ArdenoAPI",
       [&] { return UnlockSecurityPartByLetterW_ArdenoAPI(L'E', L"admin", nullptr, &info, 7, 88); }, 12},
      {"LockSecurityPartByLetterW_ArdenoAPI",
       [] { return LockSecurityPartByLetterW_ArdenoAPI(L'E', L"admin", nullptr, 7, 88); }, 12},
      {"EnumArdenoDevByLetterW_ArdenoAPI", [&] { return EnumArdenoDevByLetterW_ArdenoAPI(nullptr, &count, 7, 88); }, 12},
      {"EnumDevByLetterW_ArdenoAPI", [&] { return EnumDevByLetterW_ArdenoAPI(letters, nullptr, 64, 5); }, 12},
      {"FindDevByLetterW_ArdenoAPI", [] { return FindDevByLetterW_ArdenoAPI(1, nullptr, 0); }, 12},
      {"OpenDevByLetterW_ArdenoAPI", [] { return OpenDevByLetterW_ArdenoAPI(L'E', nullptr); }, 12},
      {"InitDevHandleW_ArdenoAPI", [&] { return InitDevHandleW_ArdenoAPI(nullptr, &handle); }, 12},
      {"WriteISOByDescW_ArdenoAPI",
       [] { return WriteISOByDescW_ArdenoAPI(L"disk", L'E', nullptr, nullptr, nullptr); }, 12},
      {"IsArdenoDevByLetterW_ArdenoAPI", [] { return IsArdenoDevByLetterW_ArdenoAPI(L'1', 88); }, 0},
      {"CopyFileByLetterA_ArdenoAPI", [] { return CopyFileByLetterA_ArdenoAPI('1', "x", nullptr, nullptr, 0); }, 12},
      {"FormatDevByPhysicalA_ArdenoAPI",
       [] { return FormatDevByPhysicalA_ArdenoAPI(1, 1, nullptr, nullptr, nullptr, 0); }, 12},
  };
  // The last character is removed from the message so the search matches its text whatever ends
  // the line in the file.
  std::string parameterError = plat::WideToAnsi(ardeno::logtext::kBadParam);
  parameterError.pop_back();  // the line end, stored as the system stores it
  for (const auto& c : cases) {
    // Opening the log anew for each case is what lets the single-record check see this case's
    // output alone.
    MyInitLogW((dir / "lib.log").wstring().c_str(), 1);
    EXPECT_EQ(c.call(), c.answer) << c.name;
    const std::string log = Log();
    EXPECT_NE(log.find(std::string(c.name) + "---" + parameterError), std::string::npos) << c.name << ": " << log;
    // Equal first and last positions of "---" mean one record, given that the search above found
    // at least one.
    EXPECT_EQ(log.find("---"), log.rfind("---")) << c.name << " writes one record: " << log;
  }
}

}  // namespace
