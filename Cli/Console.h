// What zarnetctl asks of the user: a confirmation before anything is erased, and secrets typed
// without echo. Both go through the platform's terminal.
#pragma once

#include <string>

#include "Memory/Secret.h"

namespace zarnetctl {

// The word a destructive command wants typed, in capitals.
constexpr const char* kConfirmWord = "YES";

// Shows `what` (what will be erased, one or more lines) and asks for kConfirmWord on the
// terminal; returns when it was typed. `assumeYes` (--yes) skips the question. Throws CliError:
// 5 when anything else was typed, 2 when there is no terminal to ask on (then --yes is needed),
// 130 on an interrupt.
void Confirm(const std::string& what, bool assumeYes);

// A text that holds a secret (a password, a PIN): one buffer at its largest, locked, out of core
// dumps, cleared when it goes.
using Secret = plat::Secret;

// Reads a secret with the echo off into `secret` (at most Secret::kMaxBytes kept). Throws
// CliError 2 when there is no terminal, 130 on an interrupt.
void ReadSecret(const std::string& prompt, Secret& secret);

}  // namespace zarnetctl
