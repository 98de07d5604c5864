// Running commands and elevated programs. Callers learn whether the program ran, never its exit
// code.
#pragma once

#include <cstddef>

#include "CommonApi.h"

class COMMON_API CMyDosCmd {
 public:
  // The longest command line ExecuteCommand builds, terminator included.
  static constexpr size_t kCommandLineChars = 260;

  // Runs aCommand through the command interpreter, hidden and without a console window, and waits
  // until it ends. Windows: "<system folder>\cmd.exe /c <command>". Linux has no interpreter in
  // between: the command is split into words by the Windows quoting rules and its first word is
  // started with the rest as arguments, so no shell ever sees it. Non-zero when the program was
  // started; 0 when it was not, or when the command line would exceed kCommandLineChars.
  static int ExecuteCommand(const wchar_t* aCommand);

  // Starts aFile with aParameters elevated (Windows: the "runas" prompt; Linux: directly as root,
  // else through pkexec) in window state aShow, and waits until it ends. Non-zero when it ran and
  // its exit code could be read; 0 when it could not be started, elevation included.
  static int ShellRun(const wchar_t* aFile, const wchar_t* aParameters, unsigned long aShow);
};
