// The progress bar the long commands draw on standard error.
#pragma once

#include <algorithm>
#include <iostream>
#include <string>

namespace zarnetctl {

// Redraws the bar in place: "[#####.....] 50%" and the caller's detail.
inline void DrawProgressBar(unsigned percent, const std::string& detail = {}) {
  constexpr int kWidth = 30;
  percent = std::min(percent, 100u);
  const int filled = static_cast<int>(percent) * kWidth / 100;
  std::cerr << "\r[" << std::string(static_cast<size_t>(filled), '#') << std::string(static_cast<size_t>(kWidth - filled), '.')
            << "] " << percent << "%" << (detail.empty() ? "" : " ") << detail << std::flush;
}

}  // namespace zarnetctl
