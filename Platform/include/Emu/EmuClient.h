// The Emu backend that reaches the emulator daemon over a socket.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "Platform.h"

namespace plat {

// How long the client waits for the daemon to take a connection or to answer a request, unless
// ZARNET_EMULATOR_TIMEOUT gives other seconds. A pass-through also gets its command's time-out.
constexpr std::chrono::milliseconds kEmulatorReplyTimeout{15000};

// A backend for "unix:PATH" or "tcp:127.0.0.1:PORT"; null for any other address. It connects on
// first use and again after a lost connection. Current() makes one from ZARNET_EMULATOR; its reply
// time-out comes from ZARNET_EMULATOR_TIMEOUT (an unusable value makes Status() kBadSetting).
std::shared_ptr<Backend> MakeEmulatorClient(const std::string& address);
// The same with a reply time-out of the caller's (above zero), whatever the environment says.
std::shared_ptr<Backend> MakeEmulatorClient(const std::string& address, std::chrono::milliseconds replyTimeout);
// ZARNET_EMULATOR_TIMEOUT's form: seconds with up to three decimals, from 0.001 to 3600.
bool ParseEmulatorTimeout(const std::string& text, std::chrono::milliseconds& timeout);
// True with the reason when `address` is not one MakeEmulatorClient takes.
bool EmulatorAddressProblem(const std::string& address, std::string& why);

}  // namespace plat
