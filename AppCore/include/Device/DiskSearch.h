// Finding the disk, its lock state and its LEDs: the device side every flow starts from.
#pragma once

#include <chrono>

#include "Core/Session.h"

namespace appcore {

// How one search runs: the attempts and the pause between them.
struct SearchParams {
  int attempts = 2;
  std::chrono::milliseconds delay{100};
  // Whether the search first waits out a re-enumeration (see SearchDisk).
  bool waitsForReturn = true;
};
// The program's own search (the search window's worker), the login's re-search after it opened
// the secure unit (15 x 1 s) and the device-change worker's while CheckDevStatus is set (10 x 2 s).
SearchParams StartSearch(const ProgramPolicy& policy);
inline constexpr SearchParams kLoginSearch{15, std::chrono::milliseconds(1000)};
inline constexpr SearchParams kReturnSearch{10, std::chrono::milliseconds(2000)};

struct SearchOutcome {
  SearchResult result = SearchResult::kRunning;  // kRunning: another search was running
  char letter = 0;                               // the disk's CD-ROM unit when found
  unsigned error = 0;                            // the last attempt's code
};

// One disk search. Where `params` says so, waits 10 seconds first while CheckDevStatus is set or
// device-change handling is off; returns at once (result kRunning, nothing changed) while another search runs. Each attempt
// lists the disk's CD-ROM units and runs the device handshake on the first; when found and the
// module has not yet been handed to the host in this process, hands it over (text 135 "FP Module
// No Exist" when that fails). The session's letter and search result are published when the
// search ends, never cleared while it runs, so a page call in flight keeps its disk.
SearchOutcome SearchDisk(AppSession& session, const SearchParams& params);
// One attempt of the search: the disk's CD-ROM units, then the device handshake on the first.
// 0 and that letter. The caller holds the session's exchange.
unsigned EnumUsbDevInfo(char& letter);

// The search window: the time after which it gives up although the worker still tries.
bool SearchWindowGivesUp(const ProgramPolicy& policy, std::chrono::milliseconds elapsed);
// The window's text while it waits: text 36 and (elapsed / 100) mod 4 dots, with the elapsed time
// counted in its 500 ms ticks.
inline constexpr std::chrono::milliseconds kSearchWindowTick{500};
int SearchWindowDots(std::chrono::milliseconds elapsed);
// The same from the number of ticks the window has had: the dots move on each tick whatever the
// clock's rate (a scaled clock adds a multiple of 400 ms per tick, which the elapsed form never
// shows as a change).
int SearchWindowDotsAtTick(int ticks);

// The lock state of the disk's secure unit: the first unit of kind 4 in the unit table and its
// lock status. 0 and `locked`, or the failing call's code (1 when the table has no secure unit).
unsigned GetLockStatus(char letter, bool& locked);

// The LED rule: after a search and after the pages' operations, green off and blue on while the
// secure unit is locked, green on and blue off while it is open. A failed read is only logged.
void SetLedsFromLockState(char letter);

// The module handed to the host for the life of the object and given back after, whichever way the
// scope ends. Result() is 0, or the switch's code (2009 when the module never got ready).
class ModuleChannel {
 public:
  explicit ModuleChannel(char letter);
  ~ModuleChannel();
  ModuleChannel(const ModuleChannel&) = delete;
  ModuleChannel& operator=(const ModuleChannel&) = delete;
  unsigned Result() const { return result_; }
  // Gives the module back now (the destructor then does nothing).
  void Release();

 private:
  char letter_;
  unsigned result_ = 0;
  bool open_ = false;
};

}  // namespace appcore
