// The line reading both terminal implementations share (not part of the interface).
#pragma once

#include <functional>
#include <string>

#include "Terminal/Terminal.h"

namespace plat::term::detail {

// What one read of one byte did.
enum class ByteRead { kByte, kEnded, kAgain };

// Reads bytes through `readOne` up to a line end ('\n'; a '\r' before it is dropped), keeping at
// most `limit` of them; an interrupt under a scope ends the line with kInterrupted.
ReadResult CollectLine(const std::function<ByteRead(char&)>& readOne, std::string& line, size_t limit);

}  // namespace plat::term::detail
