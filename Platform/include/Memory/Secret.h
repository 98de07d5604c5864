// A text that holds a secret (a password, a PIN). Its buffer is allocated once, at the largest
// secret the programs take, and never grows, so no copy is left behind by a reallocation; it is
// locked in memory (kept out of swap) and left out of core dumps, the process is not dumpable
// while any secret lives, and the buffer is cleared when the secret goes.
#pragma once

#include <cstddef>
#include <istream>
#include <string>

namespace plat {

class Secret {
 public:
  // The most bytes a secret keeps (the terminal's hidden read keeps as many).
  static constexpr size_t kMaxBytes = 256;

  Secret();
  ~Secret();
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  // The text. Fill it only through the bounded readers (ReadLine below, or a read limited to
  // kMaxBytes): anything that grows it past kMaxBytes would move it out of its buffer.
  std::string& text() { return text_; }
  const std::string& text() const { return text_; }
  const unsigned char* bytes() const { return reinterpret_cast<const unsigned char*>(text_.data()); }
  unsigned size() const { return static_cast<unsigned>(text_.size()); }
  // True while the text still lives in the buffer allocated for it.
  bool InPlace() const { return text_.data() == buffer_ && text_.capacity() == capacity_; }

  // Reads one line of `in` (a '\r' before its end dropped), keeping at most kMaxBytes; the rest of
  // a longer line is read and dropped. False when `in` ended before any byte.
  bool ReadLine(std::istream& in);

 private:
  std::string text_;
  const char* buffer_ = nullptr;
  size_t capacity_ = 0;
};

// The process's dumpable flag while no secret lives (tests): true unless something else turned it off.
bool ProcessDumpable();

}  // namespace plat
