// The one progress bar of the long commands, drawn in place on standard error (or a test's stream).
#pragma once

#include <algorithm>
#include <iostream>
#include <string>

namespace zarnetctl {

class ProgressBar {
 public:
  explicit ProgressBar(std::ostream& out = std::cerr) : out_(out) {}
  // Ends the bar's line if it was drawn.
  ~ProgressBar() { Finish(); }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Redraws "[#####.....] 50%" and the caller's detail; percentages above 100 draw as 100.
  void Draw(unsigned percent, const std::string& detail = {}) {
    constexpr unsigned kWidth = 30;
    percent = std::min(percent, 100u);
    const unsigned filled = percent * kWidth / 100;
    out_ << "\r[" << std::string(filled, '#') << std::string(kWidth - filled, '.') << "] " << percent << "%"
         << (detail.empty() ? "" : " ") << detail << std::flush;
    drawn_ = true;
  }
  void Finish() {
    if (drawn_) out_ << "\n" << std::flush;
    drawn_ = false;
  }

 private:
  std::ostream& out_;
  bool drawn_ = false;
};

}  // namespace zarnetctl
