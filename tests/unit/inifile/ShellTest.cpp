// Command lines: splitting and joining by the Windows rules, running a command, running elevated.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Process/Process.h"
#include "Shell/MyDosCmd.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::wstring>;

TEST(CommandLine, SplitsByTheWindowsRules) {
  const struct {
    const wchar_t* line;
    Words words;
  } rows[] = {
      {LR"(a  b	c)", {L"a", L"b", L"c"}},
      {LR"(x "a b" y)", {L"x", L"a b", L"y"}},
      {LR"(a\b c\\d)", {LR"(a\b)", LR"(c\\d)"}},              // backslashes alone are literal
      {LR"(a\"b)", {LR"(a"b)"}},                               // an odd run escapes the quote
      {LR"(a\\"b c")", {LR"(a\b c)"}},                         // an even run halves, the quote groups
      {LR"(a\\\"b)", {LR"(a\"b)"}},
      {LR"("" x)", {L"", L"x"}},                               // an empty word
      {LR"("a""b")", {LR"(a"b)"}},                             // "" inside quotes
      {LR"(  )", {}},
  };
  // Converts the wide line to a narrow string only for the failure message.
  for (const auto& r : rows) EXPECT_EQ(plat::process::SplitCommandLine(r.line), r.words) << fs::path(r.line).string();
}

TEST(CommandLine, JoinedWordsSplitBackUnchanged) {
  // Joining must quote words holding spaces or tabs, quote empty words, and double the backslashes
  // before a quote or at a word's end. Otherwise these words would not split back unchanged.
  const Words cases[] = {
      {L"plain", L"with space", L"tab\there"},
      {LR"(quote"inside)", LR"(trailing\)", LR"(two\\)", LR"(\"mixed\\")"},
      {L"", L"after empty"},
      {LR"(C:\Program Files\x.exe)", L"/c", L"echo done"},
  };
  for (const auto& words : cases) {
    const std::wstring line = plat::process::JoinCommandLine(words);
    EXPECT_EQ(plat::process::SplitCommandLine(line), words) << fs::path(line).string();
  }
}

class Shell : public ::testing::Test {
 protected:
  std::wstring At(const char* name) const { return (dir / name).wstring(); }
  testsupport::TempDir dir;
};

// The padding makes the interpreter line exactly kCommandLineChars long, measured from the line
// built for "x", and even that length is refused with 0. A null command and a null program are
// refused the same way.
TEST_F(Shell, CommandLinesBeyond260CharactersAreRefused) {
  const std::wstring line = plat::process::InterpreterCommandLine(L"x");
  const std::wstring padding(CMyDosCmd::kCommandLineChars - line.size(), L'y');
  EXPECT_EQ(CMyDosCmd::ExecuteCommand((L"x" + padding).c_str()), 0);
  EXPECT_EQ(CMyDosCmd::ExecuteCommand(nullptr), 0);
  EXPECT_EQ(CMyDosCmd::ShellRun(nullptr, L"", 0), 0);
}

#if defined(_WIN32)

TEST_F(Shell, ExecuteCommandRunsTheCommandInterpreter) {
  // The command goes through the command interpreter, so the redirection creates the file. A
  // nonzero answer only means the command started, even when it exits with 3.
  const std::wstring command = L"echo made> \"" + At("made.txt") + L"\"";
  EXPECT_NE(CMyDosCmd::ExecuteCommand(command.c_str()), 0);
  EXPECT_TRUE(fs::exists(dir / "made.txt"));
  EXPECT_NE(CMyDosCmd::ExecuteCommand(L"exit 3"), 0) << "the exit code is not reported";
}

TEST_F(Shell, ShellRunStartsAProgramAndWaits) {
  const std::wstring parameters = L"/c echo ran> \"" + At("ran.txt") + L"\"";
  // ShellRun waits for the program, so the file exists on return; a program that cannot be found
  // answers 0.
  EXPECT_NE(CMyDosCmd::ShellRun(L"cmd.exe", parameters.c_str(), 0), 0);
  EXPECT_TRUE(fs::exists(dir / "ran.txt")) << "ShellRun waits for the program";
  EXPECT_EQ(CMyDosCmd::ShellRun(L"no-such-program-zarnet.exe", L"", 0), 0);
}

#else

TEST_F(Shell, ExecuteCommandStartsTheProgramWithoutAShell) {
  // The line is split into words by the Windows rules and run without a shell. The ";" stays
  // inside the word "b;touch", and the quoted "$(echo x)" becomes one literal file name.
  const std::wstring command = L"touch " + At("a") + L" " + At("b") + L";touch " + At("c") + L" \"" +
                               At("$(echo x)") + L"\"";
  EXPECT_NE(CMyDosCmd::ExecuteCommand(command.c_str()), 0);
  EXPECT_TRUE(fs::exists(dir / "a"));
  EXPECT_TRUE(fs::exists(dir / "b;touch")) << "';' is part of a word";
  EXPECT_FALSE(fs::exists(dir / "b"));
  EXPECT_TRUE(fs::exists(dir / "c"));
  EXPECT_TRUE(fs::exists(dir / "$(echo x)")) << "no substitution";
  EXPECT_FALSE(fs::exists(dir / "x"));
  // Starting the program is enough for a nonzero answer; a missing program or a blank line answers
  // 0.
  EXPECT_NE(CMyDosCmd::ExecuteCommand(L"false"), 0) << "it ran; the exit code is not reported";
  EXPECT_EQ(CMyDosCmd::ExecuteCommand(L"no-such-program-zarnet"), 0);
  EXPECT_EQ(CMyDosCmd::ExecuteCommand(L"   "), 0);
}

TEST_F(Shell, ShellRunStartsAProgramAndWaits) {
  // Runs only when already elevated. The quoted parameter becomes the single argument "run me",
  // and null parameters are accepted.
  if (!plat::process::IsElevated()) GTEST_SKIP() << "elevation would ask through pkexec";
  const std::wstring parameters = L"\"" + At("run me") + L"\"";
  EXPECT_NE(CMyDosCmd::ShellRun(L"touch", parameters.c_str(), 0), 0);
  EXPECT_TRUE(fs::exists(dir / "run me"));
  EXPECT_NE(CMyDosCmd::ShellRun(L"false", nullptr, 0), 0) << "it ran and its exit code was read";
  EXPECT_EQ(CMyDosCmd::ShellRun(L"no-such-program-zarnet", L"", 0), 0);
}

#endif

// The collected form: both output streams land in the text, the last 4 KiB of them, and nothing
// is read from this process's input.
TEST(Process, RunCollectsBothOutputStreamsAndKeepsTheEnd) {
#if defined(_WIN32)
  const std::wstring shell = L"cmd.exe";
  const Words both = {L"/c", L"echo to-out& echo to-err 1>&2& exit 3"};
  const Words plenty = {L"/c", L"for /L %i in (1,1,700) do @echo line-%i"};
#else
  const std::wstring shell = L"sh";
  const Words both = {L"-c", L"echo to-out; echo to-err >&2; read x || echo no-input; exit 3"};
  const Words plenty = {L"-c", L"i=1; while [ $i -le 700 ]; do echo line-$i; i=$((i+1)); done"};
#endif
  // The stale text shows that Run replaces the output rather than appending to it.
  std::string output = "stale";
  auto outcome = plat::process::Run(shell, both, output);
  ASSERT_TRUE(outcome.started);
  EXPECT_TRUE(outcome.exitCodeKnown);
  EXPECT_EQ(outcome.exitCode, 3u);
  EXPECT_NE(output.find("to-out"), std::string::npos) << output;
  EXPECT_NE(output.find("to-err"), std::string::npos) << output;
  EXPECT_EQ(output.find("stale"), std::string::npos);
#if !defined(_WIN32)
  // With standard input on the null device, "read" fails at once, so "no-input" is printed instead
  // of the test waiting.
  EXPECT_NE(output.find("no-input"), std::string::npos) << "standard input is the null device";
#endif

  // Seven hundred numbered lines overflow kOutputKept, so only the tail is kept.
  outcome = plat::process::Run(shell, plenty, output);
  ASSERT_TRUE(outcome.started);
  EXPECT_EQ(output.size(), plat::process::kOutputKept);
  EXPECT_NE(output.find("line-700"), std::string::npos);
  // The search includes "\n" because "line-1" alone would also match later lines such as line-100.
  EXPECT_EQ(output.find("line-1\n"), std::string::npos) << "the beginning was dropped";

  // A program that cannot be found is reported as never started.
  EXPECT_FALSE(plat::process::Run(L"no-such-program-zarnet", {}, output).started);
}

}  // namespace
