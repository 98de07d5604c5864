// Small pieces the flows share: module calls judged by code and status, passwords in cleared
// buffers, and their lengths by the program's rule.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "AES/SecureClear.h"
#include "Core/Session.h"
#include "FP_Qiv_APP_API.h"
#include "Func/MyFunc.h"
#include "Ui/UiPort.h"

namespace appcore::flow {

// A module command's outcome: its code, else the module's status when that is not 0.
inline unsigned ModuleResult(unsigned code, const ResponsePacket& response) {
  return code != kErrSuccess ? code : response.CMDExecuteStatus;
}

// A response record, cleared when it goes (a PIN's answer or a list may be in it).
struct Response {
  ResponsePacket packet{};
  ClearedOnExit clear{"flow response", &packet, sizeof packet};
};

// A password as the module gets it: at most 32 bytes in a zeroed field, cleared when it goes.
struct SecretField {
  explicit SecretField(const std::string& text) : length(std::min(text.size(), sizeof bytes)) {
    std::memcpy(bytes, text.data(), length);
  }
  explicit SecretField(const unsigned char* text, size_t max) {
    length = 0;
    while (length < max && length < sizeof bytes && text[length] != 0) ++length;
    std::memcpy(bytes, text, length);
  }
  SecretField(const SecretField&) = delete;
  SecretField& operator=(const SecretField&) = delete;
  unsigned char bytes[32] = {};
  size_t length = 0;
  ClearedOnExit clear{"flow secret", bytes, sizeof bytes};
};

// Verify_Pin and Change_Pin on one field: 0, the transfer's code or the module's status.
inline unsigned VerifyPin(char letter, const SecretField& pin) {
  Response r;
  return ModuleResult(Verify_Pin(letter, pin.bytes, static_cast<unsigned>(pin.length), &r.packet), r.packet);
}
inline unsigned ChangePin(char letter, const SecretField& pin) {
  Response r;
  return ModuleResult(Change_Pin(letter, pin.bytes, static_cast<unsigned>(pin.length), &r.packet), r.packet);
}

// The length of a typed password by the program's rule: UTF-8 characters or bytes.
inline size_t PasswordLength(const std::string& text, const ProgramPolicy& policy) {
  if (policy.passwordLengthInBytes) return text.size();
  return static_cast<size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

inline Answer Note(AppSession& session, int text, int caption = kTextHint, Icon icon = Icon::kInformation) {
  return session.Ui().Show(Message::Note(text, caption, icon));
}
inline Answer Ask(AppSession& session, int text, int caption = kTextHint, Icon icon = Icon::kInformation) {
  return session.Ui().Show(Message::Question(text, caption, icon));
}

}  // namespace appcore::flow
