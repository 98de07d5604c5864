/*
 * Collects the drive letters of CD-ROM arrivals from the event thread into a pending list, and
 * hands each list to HandleBurst once no new arrival has come for the settle period. OnEvent, Step
 * and Stop share pending_, lastArrival_ and stopped_ under mutex_. wake_ lets a new letter or Stop
 * cut short the wait of a Step. HandleBurst checks four things in order: whether any letter is a
 * secure disk, the settings file's prompt-on-arrival line, whether the program runs, and the grace
 * period after the last start. Only then does it start the program.
 */
#include "ArrivalAgent.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace zagent {
namespace {

// An all-space line yields "" because the first loop already brings begin to end.
std::string Trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) --end;
  return text.substr(begin, end - begin);
}

// Each byte goes through unsigned char so that bytes above 0x7F never reach tolower as negative
// values.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool PromptOnArrival(const std::filesystem::path& settingsFile) {
  // An empty path is what SettingsFile gives when no absolute folder is known, so the prompt stays
  // on.
  if (settingsFile.empty()) return true;
  std::ifstream in(settingsFile);
  std::string line;
  // A missing or unreadable file leaves the stream failed, the loop never runs and this default
  // stands.
  bool prompt = true;
  // A settings file is short; a line longer than this is not one of ours.
  constexpr size_t kLongestLine = 1024;
  while (std::getline(in, line)) {
    if (line.size() > kLongestLine) continue;
    const size_t equals = line.find('=');
    // The key is compared trimmed and lower-cased, so " Prompt-On-Arrival =no" matches.
    if (equals == std::string::npos || Lower(Trimmed(line.substr(0, equals))) != "prompt-on-arrival") continue;
    const std::string value = Lower(Trimmed(line.substr(equals + 1)));
    // Every matching line overwrites the result, so the last one wins. Any other value, an empty
    // one included, turns the prompt on; "= No" becomes "no" and gives false.
    prompt = !(value == "no" || value == "false" || value == "off" || value == "0");
  }
  return prompt;
}

std::filesystem::path SettingsFile(const char* configHome, const char* home) {
  std::filesystem::path folder;
  // Only absolute paths count: a relative XDG_CONFIG_HOME falls through to HOME. With configHome
  // null and home "/home/u", the result is "/home/u/.config/zarnet/agent.conf".
  if (configHome != nullptr && configHome[0] == '/') {
    folder = configHome;
  } else if (home != nullptr && home[0] == '/') {
    folder = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return folder / "zarnet" / "agent.conf";
}

ArrivalAgent::ArrivalAgent(Hooks hooks, std::filesystem::path settingsFile, plat::Clock::Duration settle,
                           plat::Clock::Duration grace)
    : hooks_(std::move(hooks)), settingsFile_(std::move(settingsFile)), settle_(settle), grace_(grace) {}

void ArrivalAgent::OnEvent(const plat::DeviceEvent& event) {
  if (event.kind != plat::DeviceEvent::kArrival || event.letter == 0) return;
  // The disk is known by its CD-ROM unit, which stays presented while other units come and go.
  if (event.driveType != plat::kDriveCdRom) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // A letter seen twice in one burst is kept once, but every arrival restarts the settle clock.
  if (std::find(pending_.begin(), pending_.end(), event.letter) == pending_.end()) pending_.push_back(event.letter);
  lastArrival_ = plat::SteadyNow();
  // A duplicate letter leaves pending_'s size unchanged, so a waiting Step's predicate stays false
  // and it waits out its limit.
  wake_.notify_all();
}

bool ArrivalAgent::Step(plat::Clock::Duration wait) {
  std::vector<char> burst;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stopped_) return false;
    plat::Clock::Duration limit = wait;
    // With letters pending, the wait shrinks to what remains of the settle period. With settle 500
    // ms, a last arrival 200 ms ago and wait 250 ms, the limit is min(250, 300) = 250. A last
    // arrival 600 ms ago gives -100, clamped to zero below.
    if (!pending_.empty()) limit = std::min(limit, settle_ - (plat::SteadyNow() - *lastArrival_));
    const size_t seen = pending_.size();
    plat::WaitUntil(wake_, lock, std::max(limit, plat::Clock::Duration::zero()),
                    [&] { return stopped_ || pending_.size() != seen; });
    if (stopped_) return false;
    // Letters are taken only once settle_ has passed since the last arrival; otherwise they stay
    // for a later Step. The swap also empties pending_.
    if (!pending_.empty() && plat::SteadyNow() - *lastArrival_ >= settle_) burst.swap(pending_);
  }
  // HandleBurst runs outside the lock, so hooks that read files or start a process never block
  // OnEvent.
  if (!burst.empty()) HandleBurst(burst);
  return true;
}

void ArrivalAgent::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  wake_.notify_all();
}

void ArrivalAgent::HandleBurst(const std::vector<char>& letters) {
  char disk = 0;
  for (const char letter : letters) {
    // The first letter that the inventory names a secure disk decides the burst; the rest are
    // ignored.
    if (hooks_.isSecureDisk(letter)) {
      disk = letter;
      break;
    }
  }
  if (disk == 0) return;
  const std::string unit = std::string(1, disk) + ":";
  // The settings file is read again for every burst, so an edit takes effect at the next arrival.
  if (!PromptOnArrival(settingsFile_)) {
    hooks_.report("a secure disk arrived at " + unit + "; the prompt on arrival is off (" + settingsFile_.string() + ")");
    return;
  }
  if (hooks_.programRuns()) {
    hooks_.report("a secure disk arrived at " + unit + "; the program runs already");
    // Clearing lastStart_ ends the grace early: once the program has run and exited, the next
    // burst may start it at once.
    lastStart_.reset();
    return;
  }
  // With grace 10 s and a start 4 s ago, a program that has not yet taken its lock is not started
  // twice.
  if (lastStart_ && plat::SteadyNow() - *lastStart_ < grace_) {
    hooks_.report("a secure disk arrived at " + unit + "; the program was started moments ago");
    return;
  }
  if (hooks_.startProgram()) {
    // lastStart_ is set only on success, so a failed start can be tried again at the next burst.
    lastStart_ = plat::SteadyNow();
    hooks_.report("a secure disk arrived at " + unit + "; started the program");
  } else {
    hooks_.report("a secure disk arrived at " + unit + "; the program could not be started");
  }
}

}  // namespace zagent
