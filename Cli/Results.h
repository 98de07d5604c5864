// The words zarnetctl prints for a device-library result.
#pragma once

#include <string>

#include "Func/MyFunc.h"

namespace zarnetctl {

// The library's results that its error table leaves without a text of their own.
constexpr unsigned kResultCdRomUnit = 11;
constexpr unsigned kResultBadParameter = 12;
constexpr unsigned kResultReadBackDiffers = 110;

inline std::string DescribeResult(unsigned result) {
  switch (result) {
    case kResultCdRomUnit: return "the CD-ROM unit cannot be formatted";
    case kResultReadBackDiffers: return "a sector read back differs from what was written";
    default: return MyErrCodeToUtf8(result);
  }
}

}  // namespace zarnetctl
