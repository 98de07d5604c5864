#include "ImageCommands.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string>

#include "Ardeno_USB_APP_API.h"
#include "ProgressBar.h"
#include "Results.h"

namespace zarnetctl {
namespace {

constexpr int kExitFailed = 1;

// The progress bar on standard error; the writer reports sectors written out of the total.
void DrawBar(unsigned total, unsigned done, unsigned, unsigned) {
  const unsigned percent = total == 0 ? 100 : static_cast<unsigned>(std::min(100ull, 100ull * done / total));
  DrawProgressBar(percent, "(" + std::to_string(done) + "/" + std::to_string(total) + " sectors)");
}

}  // namespace

ImageCommands::ImageCommands(CLI::App& app, std::function<std::vector<char>()> secureLetters)
    : secureLetters_(std::move(secureLetters)) {
  image_ = app.add_subcommand("image", "images on the disk's CD-ROM unit");
  image_->require_subcommand(1);
  write_ = image_->add_subcommand("write", "write an ISO image onto the CD-ROM unit, reading every sector back");
  write_->add_option("FILE", file_, "the image file")->required();
  write_->add_option("--device", device_, "drive letter of the CD-ROM unit (default: the first secure disk)");
}

bool ImageCommands::Parsed() const { return image_->parsed(); }

int ImageCommands::Run() { return Write(); }

int ImageCommands::Write() {
  char letter = 0;
  if (device_.empty()) {
    const std::vector<char> letters = secureLetters_();
    if (letters.empty()) {
      std::cerr << "zarnetctl: no secure disk found\n";
      return kExitFailed;
    }
    letter = letters.front();
  } else if (device_.size() == 1 && std::isalpha(static_cast<unsigned char>(device_[0])) != 0) {
    letter = static_cast<char>(std::toupper(static_cast<unsigned char>(device_[0])));
  } else {
    std::cerr << "zarnetctl: --device takes a drive letter\n";
    return kExitFailed;
  }
  const unsigned result = WriteISOByLetterA_ArdenoAPI(letter, file_.c_str(), &DrawBar, 0, 0);
  std::cerr << "\n";
  if (result != 0) {
    std::cerr << "zarnetctl: writing " << file_ << " onto " << letter << ": " << DescribeResult(result) << " (error "
              << result << ")\n";
    return kExitFailed;
  }
  std::cout << "wrote " << file_ << " onto " << letter << ":\n";
  return 0;
}

}  // namespace zarnetctl
