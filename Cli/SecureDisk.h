// How zarnetctl tells the secure disk's units from other drives.
#pragma once

#include "Ardeno_USB_APP_API.h"
#include "Platform.h"

namespace zarnetctl {

// True when the letter's unit answers the secure disk's private inquiry.
inline bool IsSecureDiskUnit(char letter) {
  constexpr unsigned kFamilies = 64;  // the family mask every command identifies the disk by
  ARDENO_HANDLE h = nullptr;
  if (InitDevHandleA_ArdenoAPI(plat::VolumePath(letter).c_str(), &h) != 0) return false;
  const bool secure = IsArdenoDev_ArdenoAPI(h, kFamilies) == 1;
  UnInitDevHandle_ArdenoAPI(&h);
  return secure;
}

}  // namespace zarnetctl
