// The library state every operation reads.
#pragma once

#include "ArdenoInternal.h"

namespace ardeno {
bool IsInitialised();
}  // namespace ardeno
