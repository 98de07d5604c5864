// The set-up records in the disk's hidden block: the disk password, the fingerprint-module ID and
// the reset-password flag, each behind the tag "DULK_QIV". A record whose tag is missing does not
// exist.
//
//   offset 0   tag of the password record      offset 40  tag of the module-ID record
//   offset 8   disk password, 32 bytes,        offset 48  module ID, 64 bytes
//              zero-padded                      offset 112 tag of the reset record
//                                               offset 120 reset-password flag
//
// Every block read is cleared when done: it holds the disk password.
#pragma once

#include <cstddef>
#include <string>

namespace appcore {

inline constexpr size_t kHiddenPasswordBytes = 32;
inline constexpr size_t kHiddenModuleIdBytes = 64;

enum HiddenWhich : int { kHiddenPassword = 0, kHiddenModuleId = 1 };

// Results besides 0.
inline constexpr unsigned kHiddenReadFailed = 1;
inline constexpr unsigned kHiddenNoPassword = 6;
inline constexpr unsigned kHiddenNoModuleId = 7;

// Reads one record into `out` (32 bytes for the password, 64 for the module ID). 1 when the block
// cannot be read (or `which` is neither), 6 without a password record, 7 without a module-ID record.
unsigned GetHiddenInfo(char letter, unsigned char* out, int which);

// Writes one record and keeps the other as it is, in one write of the first 112 bytes. A password
// is taken up to its first zero byte (at most 32 bytes); a module ID is 64 bytes. When the other
// record cannot be read, nothing is written and the result is 1: a failed read never turns into
// zeros written over a record that exists.
unsigned SetHiddenInfo(char letter, const unsigned char* data, int which);
// The password record holding `password` (at most 32 bytes).
unsigned SetHiddenPassword(char letter, const std::string& password);

// The reset-password flag: written with its tag at offset 112 (the first 121 bytes written back);
// read as 1 on a read failure, 7 without the tag, else 0 and the flag.
unsigned SetIsResetPWDFromHiddenInfo(char letter, unsigned char flag);
unsigned GetIsResetPWDFromHiddenInfo(char letter, unsigned char& flag);

}  // namespace appcore
