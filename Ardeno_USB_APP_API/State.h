// The library state every operation reads.
#pragma once

namespace ardeno {
bool IsInitialised();
int EncryptionMode();
}  // namespace ardeno
