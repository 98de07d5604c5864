/*
 * Keeps a mutex-guarded list of fault rules and decides which faults hit each command passed to
 * Take. Take counts down each matching rule's skip, rolls its rate with a seeded generator, and
 * erases the rule once it has fired its times. The other methods take the same mutex, so rules can
 * change while commands run.
 */
#include "Faults.h"

#include <algorithm>

namespace emu {
namespace {
// Ordered as the FaultType enumerators; both lookups use the enumerator's value as the index into
// this table.
constexpr std::string_view kTypeNames[] = {"transfer-fail", "check-condition", "no-signature",
                                           "bad-crc", "unplug", "module-silent", "module-slow",
                                           "module-refuse"};
}  // namespace

std::string_view FaultTypeName(FaultType type) { return kTypeNames[static_cast<size_t>(type)]; }

bool FaultTypeByName(std::string_view name, FaultType& type) {
  for (size_t i = 0; i < std::size(kTypeNames); ++i) {
    if (kTypeNames[i] == name) {
      type = static_cast<FaultType>(i);
      return true;
    }
  }
  return false;
}

uint32_t FaultBook::Add(FaultRule rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Ids grow from 1 and are never reused, so Remove of a spent rule's id finds nothing and returns
  // false.
  rule.id = nextId_++;
  rule.fired = 0;
  rule.rate = std::clamp(rule.rate, 0.0, 1.0);
  rules_.push_back(rule);
  return rule.id;
}

bool FaultBook::Remove(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find_if(rules_.begin(), rules_.end(), [id](const FaultRule& r) { return r.id == id; });
  if (it == rules_.end()) return false;
  rules_.erase(it);
  return true;
}

void FaultBook::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
}

std::vector<FaultRule> FaultBook::Rules() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rules_;
}

void FaultBook::Seed(uint64_t seed) {
  std::lock_guard<std::mutex> lock(mutex_);
  random_.seed(seed);
}

std::vector<FaultType> FaultBook::Take(std::string_view command) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<FaultType> hits;
  std::uniform_real_distribution<double> roll(0.0, 1.0);
  for (auto it = rules_.begin(); it != rules_.end();) {
    FaultRule& r = *it;
    // A skipped command still counts as matching: with skip 2 and times 1, the first two matching
    // commands pass, the third is hit, and the rule is erased.
    if (r.command != "*" && r.command != command) {
      ++it;
      continue;
    }
    if (r.skip > 0) {
      --r.skip;
      ++it;
      continue;
    }
    // A rate of 1 fires without drawing a number. Otherwise a rate of 0.25 fires when the roll in
    // [0, 1) is below 0.25.
    if (r.rate >= 1.0 || roll(random_) < r.rate) {
      hits.push_back(r.type);
      ++r.fired;
      if (r.times != 0 && r.fired >= r.times) {
        it = rules_.erase(it);
        continue;
      }
    }
    ++it;
  }
  return hits;
}

}  // namespace emu
