// The Emu backend that reaches the emulator daemon over a socket.
#pragma once

#include <memory>
#include <string>

#include "Platform.h"

namespace plat {

// A backend for "unix:PATH" or "tcp:127.0.0.1:PORT"; null for any other address. It connects on
// first use and again after a lost connection. Current() makes one from ZARNET_EMULATOR.
std::shared_ptr<Backend> MakeEmulatorClient(const std::string& address);
// True with the reason when `address` is not one MakeEmulatorClient takes.
bool EmulatorAddressProblem(const std::string& address, std::string& why);

}  // namespace plat
