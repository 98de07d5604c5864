/*
 * Keeps a secret line in a string whose buffer is reserved once at kMaxBytes and protected for the
 * object's life, terminator byte included. ReadLine keeps at most kMaxBytes characters and drops
 * the rest of the line, so the string stays in that buffer.
 */
#include "Memory/Secret.h"

#include "SecretPages.h"

namespace plat {

Secret::Secret() {
  text_.reserve(kMaxBytes);
  buffer_ = text_.data();
  capacity_ = text_.capacity();
  detail::ProtectSecretPages(text_.data(), capacity_ + 1);
}

Secret::~Secret() { detail::ReleaseSecretPages(text_.data(), text_.capacity() + 1); }

bool Secret::ReadLine(std::istream& in) {
  text_.clear();
  bool any = false;
  char c = 0;
  while (in.get(c)) {
    any = true;
    if (c == '\n') break;
    if (text_.size() < kMaxBytes) text_.push_back(c);
  }
  if (!text_.empty() && text_.back() == '\r') text_.pop_back();
  *static_cast<volatile char*>(&c) = 0;
  return any;
}

}  // namespace plat
