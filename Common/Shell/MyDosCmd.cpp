/*
 * Starts programs for the caller, either a command line run through the system's command
 * interpreter or a file launched elevated. Each returns 1 when the program started and 0
 * otherwise, and logs launch failures.
 */
#include "Shell/MyDosCmd.h"

#include <string>

#include "Log/MyLog.h"
#include "Process/Process.h"

int CMyDosCmd::ExecuteCommand(const wchar_t* aCommand) {
  if (aCommand == nullptr) return 0;
  const std::wstring line = plat::process::InterpreterCommandLine(aCommand);
  // The built line plus its terminator must fit in kCommandLineChars; a longer line is logged and
  // not run.
  if (line.size() + 1 > kCommandLineChars) {
    MyPrintLogW(0, "CMyDosCmd::ExecuteCommand", L"命令行过长，长度 = %d\n", static_cast<int>(line.size()));
    return 0;
  }
  const plat::process::Outcome outcome = plat::process::RunCommandLine(line);
  if (!outcome.started)
    MyPrintLogW(0, "CMyDosCmd::ExecuteCommand", L"启动进程失败，WinErrCode = %d\n", static_cast<int>(outcome.systemError));
  // 1 means only that the process started; its exit status is not checked.
  return outcome.started ? 1 : 0;
}

int CMyDosCmd::ShellRun(const wchar_t* aFile, const wchar_t* aParameters, unsigned long aShow) {
  if (aFile == nullptr || *aFile == L'\0') return 0;
  const plat::process::Outcome outcome =
      plat::process::RunElevated(aFile, aParameters != nullptr ? aParameters : L"", static_cast<int>(aShow));
  if (!outcome.started)
    MyPrintLogW(0, "CMyDosCmd::ShellRun", L"启动进程失败，WinErrCode = %d\n", static_cast<int>(outcome.systemError));
  // Here 1 also requires the exit code to be known.
  return outcome.started && outcome.exitCodeKnown ? 1 : 0;
}
