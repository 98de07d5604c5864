// A secret's buffer: allocated once at its largest, filled without growing, locked, out of core
// dumps, and the process not dumpable while a secret lives.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "Memory/Secret.h"

namespace {

// The VmFlags of the mapping that holds `p` (/proc/self/smaps).
std::string FlagsOfMappingAt(const void* p) {
  // Each mapping starts with a hex header line "start-end perms ...", and the lines up to the next
  // header describe it, so `inside` records whether the last header covered `p`.
  std::ifstream smaps("/proc/self/smaps");
  const auto at = reinterpret_cast<uintptr_t>(p);
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    // The dash check rejects field lines that begin with a hex letter: "Anonymous: 0 kB" reads
    // start = 0xA, then 'n' as the dash, and is not taken as a header.
    if (head >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

long LockedKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // "VmLck:" is six characters, and std::stol skips the blanks and stops at " kB", so "VmLck:
    // 8 kB" gives 8.
    if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(Secret, LinesLongerThanTheOldReservationStayInTheirBuffer) {
  struct Case {
    const char* what;
    std::string input;
    std::string kept;
  };
  const Case cases[] = {
      {"a short line", "318274\r\nrest", "318274"},
      {"200 bytes (past the first reservation of 128)", std::string(200, 'p') + "\n", std::string(200, 'p')},
      {"the largest secret", std::string(plat::Secret::kMaxBytes, 'q'), std::string(plat::Secret::kMaxBytes, 'q')},
      {"a line past the largest, cut", std::string(5000, 'r') + "\nnext", std::string(plat::Secret::kMaxBytes, 'r')},
  };
  // The first case shows that a "\r\n" ending drops both characters; the last shows that a longer
  // line keeps only its first kMaxBytes bytes and still counts as read.
  for (const auto& c : cases) {
    plat::Secret secret;
    std::istringstream in(c.input);
    EXPECT_TRUE(secret.ReadLine(in)) << c.what;
    EXPECT_EQ(secret.text(), c.kept) << c.what;
    EXPECT_TRUE(secret.InPlace()) << c.what << ": the text moved, leaving a copy behind";
  }
  plat::Secret none;
  std::istringstream empty;
  EXPECT_FALSE(none.ReadLine(empty));
}

TEST(Secret, ItsPagesAreLockedAndOutOfDumpsAndTheProcessIsNotDumpableWhileOneLives) {
  ASSERT_TRUE(plat::ProcessDumpable());
  {
    plat::Secret first;
    EXPECT_FALSE(plat::ProcessDumpable());
    EXPECT_NE(FlagsOfMappingAt(first.text().data()).find(" dd"), std::string::npos)
        << FlagsOfMappingAt(first.text().data());
    struct rlimit limit {};
    // RLIMIT_MEMLOCK is in bytes, and under a smaller soft limit the pages may not lock, so VmLck
    // is only checked when 8192 bytes may be locked.
    if (getrlimit(RLIMIT_MEMLOCK, &limit) == 0 && limit.rlim_cur >= 8192) {
      EXPECT_GT(LockedKilobytes(), 0);
    }
    {
      plat::Secret second;
      EXPECT_FALSE(plat::ProcessDumpable());
    }
    // Ending the inner Secret must not make the process dumpable while the outer one lives.
    EXPECT_FALSE(plat::ProcessDumpable()) << "the first secret still lives";
  }
  EXPECT_TRUE(plat::ProcessDumpable());
}

}  // namespace
