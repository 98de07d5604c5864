// The terminal of a command-line program: reading a secret without echo, asking a question, and
// turning the ways a user stops a program (Ctrl-C; on Linux also termination and hang-up; on
// Windows also Ctrl-Break and closing the console) into a flag the program polls, so that it can
// undo what it started before it ends.
#pragma once

#include <string>
#include <string_view>

namespace plat::term {

// True when standard input is a terminal (a console on Windows).
bool StdinIsTerminal();

enum class ReadResult {
  kOk,           // a line was read (without its line end)
  kNoTerminal,   // there is no terminal to read from
  kEnded,        // the input ended before a line end
  kInterrupted,  // an interrupt came while reading (see InterruptScope)
};

// Writes `prompt` to the terminal and reads one line from it with the echo off; the echo is back
// on when this returns, however it returns. Reads the controlling terminal even when standard
// input is redirected. At most `limit` bytes are kept; the rest of a longer line is read and
// dropped. Bytes of the line that were read but not kept are cleared.
ReadResult ReadHidden(std::string_view prompt, std::string& line, size_t limit = 256);

// Writes `prompt` to standard error and reads one line of standard input, which must be a
// terminal (else kNoTerminal and nothing is written).
ReadResult ReadLine(std::string_view prompt, std::string& line, size_t limit = 256);

// While one lives, the user's stop requests set a process-wide flag instead of ending the
// process, and a read of this header returns kInterrupted. Scopes nest; the last one to go puts
// the previous handling back.
class InterruptScope {
 public:
  InterruptScope();
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
};

// True once a stop request came under a scope (it stays true until ClearInterrupt).
bool Interrupted();
// Sets the flag as a stop request would (a test, or a program that stops itself).
void RequestInterrupt();
void ClearInterrupt();

}  // namespace plat::term
