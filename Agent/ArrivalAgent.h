// zarnet-agent's work: when a secure disk arrives, start the desktop program unless it runs
// already, so that its login page asks for the disk's password.
//
// Arrivals come from the platform's event source; the CD-ROM units among them are asked whether
// they are a secure disk's (AppCore's inventory). Arrivals that come together (the units of one
// plug, the re-enumeration of an unlock) are one burst: it starts the program at most once. The
// program's own single-instance lock says whether it runs; after a start the agent waits a grace
// period for the program to take that lock before it would start it again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Clock/Clock.h"
#include "Platform.h"

namespace zagent {

// "prompt-on-arrival" in the agent's settings file: a line `prompt-on-arrival = no` (also false,
// off, 0) turns the prompt off; a missing file or line leaves it on.
bool PromptOnArrival(const std::filesystem::path& settingsFile);

// The settings file: $XDG_CONFIG_HOME/zarnet/agent.conf, else ~/.config/zarnet/agent.conf (the
// program's configuration folder); empty when neither names an absolute folder.
std::filesystem::path SettingsFile(const char* configHome, const char* home);

struct Hooks {
  std::function<bool(char letter)> isSecureDisk;  // AppCore's inventory
  std::function<bool()> programRuns;              // the program's instance lock is held
  std::function<bool()> startProgram;             // started
  std::function<void(const std::string&)> report;  // one line for the log
};

class ArrivalAgent {
 public:
  ArrivalAgent(Hooks hooks, std::filesystem::path settingsFile,
               plat::Clock::Duration settle = std::chrono::milliseconds(500),
               plat::Clock::Duration grace = std::chrono::seconds(10));

  // From the event source's thread.
  void OnEvent(const plat::DeviceEvent& event);
  // Handles the bursts that have settled; waits at most `wait` for one. False once Stop was called.
  bool Step(plat::Clock::Duration wait);
  void Stop();

 private:
  void HandleBurst(const std::vector<char>& letters);

  Hooks hooks_;
  std::filesystem::path settingsFile_;
  plat::Clock::Duration settle_, grace_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<char> pending_;
  std::optional<plat::Clock::TimePoint> lastArrival_;
  std::optional<plat::Clock::TimePoint> lastStart_;
  bool stopped_ = false;
};

}  // namespace zagent
