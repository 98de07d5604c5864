// What zarnetctl asks of the user: a confirmation before anything is erased, and secrets typed
// without echo. Both go through the platform's terminal.
#pragma once

#include <string>

#include "AES/SecureClear.h"

namespace zarnetctl {

// The word a destructive command wants typed, in capitals.
constexpr const char* kConfirmWord = "YES";

// Shows `what` (what will be erased, one or more lines) and asks for kConfirmWord on the
// terminal; returns when it was typed. `assumeYes` (--yes) skips the question. Throws CliError:
// 5 when anything else was typed, 2 when there is no terminal to ask on (then --yes is needed),
// 130 on an interrupt.
void Confirm(const std::string& what, bool assumeYes);

// A text that holds a secret (a password, a PIN): cleared when it goes.
class Secret {
 public:
  Secret() { text_.reserve(128); }
  ~Secret() { SecureClear(text_.data(), text_.capacity()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  std::string& text() { return text_; }
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(text_.data()); }
  unsigned size() const { return static_cast<unsigned>(text_.size()); }

 private:
  std::string text_;
};

// Reads a secret with the echo off into `secret`. Throws CliError 2 when there is no terminal,
// 130 on an interrupt.
void ReadSecret(const std::string& prompt, std::string& secret);

}  // namespace zarnetctl
