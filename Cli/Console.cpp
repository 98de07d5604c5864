/*
 * Implements the two prompts zarnetctl needs before it changes a disk. Confirm shows on standard
 * error what will be erased and requires the exact confirmation word, while ReadSecret reads a
 * line with the echo off. Both turn the terminal's read results into CliError exits, so a missing
 * terminal or an interrupt ends the command before anything changes.
 */
#include "Console.h"

#include <iostream>

#include "Errors.h"
#include "Terminal/Terminal.h"

namespace zarnetctl {

void Confirm(const std::string& what, bool assumeYes) {
  if (assumeYes) return;
  if (!plat::term::StdinIsTerminal()) {
    throw CliError(kExitUsage, "there is no terminal to confirm on; add --yes to erase\n" + what);
  }
  std::cerr << "This erases:\n" << what << "\n";
  std::string answer;
  const std::string prompt = std::string("Type ") + kConfirmWord + " (in capitals) to go on: ";
  switch (plat::term::ReadLine(prompt, answer)) {
    case plat::term::ReadResult::kInterrupted: throw CliError(kExitInterrupted, "interrupted; nothing was changed");
    case plat::term::ReadResult::kNoTerminal: throw CliError(kExitUsage, "no terminal to confirm on; add --yes");
    default: break;
  }
  if (answer != kConfirmWord) throw CliError(kExitDeclined, "not confirmed; nothing was changed");
}

void ReadSecret(const std::string& prompt, Secret& secret) {
  switch (plat::term::ReadHidden(prompt, secret.text(), Secret::kMaxBytes)) {
    case plat::term::ReadResult::kOk:
    case plat::term::ReadResult::kEnded: return;
    case plat::term::ReadResult::kInterrupted: throw CliError(kExitInterrupted, "interrupted; nothing was changed");
    case plat::term::ReadResult::kNoTerminal: break;
  }
  // The prompt's text up to its first colon names what was wanted: "password: " gives "no terminal
  // to read the password from". A prompt without a colon is used whole.
  throw CliError(kExitUsage, "no terminal to read the " + prompt.substr(0, prompt.find(':')) +
                                 " from; use --password-stdin");
}

}  // namespace zarnetctl
