// Starting a program without waiting: the path is the program, quoted on the command line, never
// read by a shell.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "Files/FileCopy.h"
#include "Platform.h"
#include "Process/Process.h"
#include "TempDir.h"

namespace {

TEST(StartCommandLine, IsThePathBetweenQuotes) {
  EXPECT_EQ(plat::process::StartCommandLine(L"C:\\Users\\A B\\Temp\\ZARNET_TMP\\TessaranSecure.exe"),
            L"\"C:\\Users\\A B\\Temp\\ZARNET_TMP\\TessaranSecure.exe\"");
  EXPECT_EQ(plat::process::StartCommandLine(L"C:\\p.exe"), L"\"C:\\p.exe\"");
  EXPECT_EQ(plat::process::StartCommandLine(L""), L"");
  EXPECT_EQ(plat::process::StartCommandLine(L"C:\\a\" b.exe"), L"");
  // Split by the system's rules, the line gives the whole path back as one word.
  EXPECT_EQ(plat::process::SplitCommandLine(plat::process::StartCommandLine(L"C:\\A B\\p q.exe")),
            std::vector<std::wstring>{L"C:\\A B\\p q.exe"});
}

std::string WaitForFile(const std::filesystem::path& file) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The probe, copied into a folder whose name holds a blank and a shell's separator, starts as
// that one program and sees its path as one quoted word.
TEST(Start, RunsTheProgramAtAPathWithABlankAsOneWordWithoutWaiting) {
  testsupport::TempDir dir;
  const std::filesystem::path folder = dir / "with blank & more";
  std::filesystem::create_directories(folder);
  const std::filesystem::path probe = folder / "probe.exe";
  ASSERT_TRUE(plat::files::CopyWholeFile(START_PROBE, probe).Ok());

  const plat::process::Outcome started = plat::process::Start(probe.wstring());
  ASSERT_TRUE(started.started) << started.systemError;
  EXPECT_FALSE(started.exitCodeKnown);
  const std::string seen = WaitForFile(probe.wstring() + L".ran");
#if defined(_WIN32)
  EXPECT_EQ(seen, plat::WideToUtf8(plat::process::StartCommandLine(probe.wstring())));
#else
  EXPECT_EQ(seen, probe.string() + "\n");
#endif
  EXPECT_FALSE(std::filesystem::exists(dir / "with blank")) << "nothing split the path";
}

TEST(Start, AMissingProgramIsNotStartedAndSaysWhy) {
  testsupport::TempDir dir;
  const plat::process::Outcome outcome = plat::process::Start((dir / "absent.exe").wstring());
  EXPECT_FALSE(outcome.started);
  EXPECT_EQ(outcome.systemError, 2u);  // file not found on both systems
  EXPECT_FALSE(plat::process::Start(L"").started);
}

}  // namespace
