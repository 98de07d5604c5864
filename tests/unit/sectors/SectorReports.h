// Collects the reports of a sector progress callback (the image writers').
#pragma once

#include <vector>

namespace testsupport {

struct SectorReport {
  unsigned total, done, third, fourth;
  bool operator==(const SectorReport&) const = default;
};

inline std::vector<SectorReport>& SectorReports() {
  static std::vector<SectorReport> reports;
  return reports;
}

inline void RecordSectorReport(unsigned total, unsigned done, unsigned third, unsigned fourth) {
  SectorReports().push_back({total, done, third, fourth});
}

}  // namespace testsupport
