/*
 * Collects one line byte by byte through a reader the caller supplies. The shared interrupt flag
 * is checked after every read, before the byte's result is used, so an interrupt wins over data.
 */
#include "TerminalLine.h"

namespace plat::term::detail {

ReadResult CollectLine(const std::function<ByteRead(char&)>& readOne, std::string& line, size_t limit) {
  line.clear();
  char c = 0;
  ReadResult result = ReadResult::kOk;
  for (;;) {
    const ByteRead r = readOne(c);
    if (Interrupted()) {
      result = ReadResult::kInterrupted;
      break;
    }
    if (r == ByteRead::kAgain) continue;
    if (r == ByteRead::kEnded) {
      result = ReadResult::kEnded;
      break;
    }
    if (c == '\n') break;
    // Bytes past the limit are read and dropped, so the line still ends at its newline.
    if (line.size() < limit) line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  *static_cast<volatile char*>(&c) = 0;  // the last byte typed
  return result;
}

}  // namespace plat::term::detail
