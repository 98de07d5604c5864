// Operations on an open device handle: opening and closing handles, the standard inquiry and the
// firmware status. The private inquiry and the family test are in the operation list.
#include <algorithm>
#include <cstring>
#include <memory>

#include "Ardeno_USB_APP_API.h"
#include "BlockSteps.h"
#include "Deploy/Deployment.h"
#include "Func/MyFunc.h"
#include "Identity.h"
#include "Log/MyLog.h"
#include "LogTexts.h"
#include "Operations.h"
#include "Platform.h"
#include "SCSI/SCSI.h"

namespace lt = ardeno::logtext;

extern "C" {

unsigned ARDENO_CALL InitDevHandleA_ArdenoAPI(const char* aDevDesc, ARDENO_HANDLE* aHandle) {
  if (aDevDesc == nullptr || aHandle == nullptr) {
    MyPrintLogW(1, "InitDevHandleA_ArdenoAPI", lt::kBadParam);
    return kErrBadParam;
  }
  std::unique_ptr<plat::Device> device = ardeno::op::OpenDevicePath("InitDevHandleA_ArdenoAPI", aDevDesc);
  if (!device) {
    *aHandle = nullptr;
    return kErrUnknown;
  }
  *aHandle = device.release();  // owned by the caller until UnInitDevHandle_ArdenoAPI
  return kErrSuccess;
}

unsigned ARDENO_CALL UnInitDevHandle_ArdenoAPI(ARDENO_HANDLE* aHandle) {
  if (aHandle == nullptr || *aHandle == nullptr) {
    MyPrintLogW(1, "UnInitDevHandle_ArdenoAPI", lt::kBadParam);
    return kErrBadParam;
  }
  delete static_cast<plat::Device*>(*aHandle);
  *aHandle = nullptr;  // a second close must not reach freed memory
  return 1;
}

unsigned ARDENO_CALL GetInquiryInfo_ArdenoAPI(ARDENO_HANDLE aHandle, unsigned char* aOut) {
  if (aHandle == nullptr || aOut == nullptr) {
    MyPrintLogW(1, "GetInquiryInfo_ArdenoAPI", lt::kBadParam);
    return kErrBadParam;
  }
  const unsigned char cdb[12] = {0x12, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0};
  const unsigned result = CSCSI::SendCmd2(aHandle, cdb, sizeof cdb, plat::kDataIn, 36, aOut);
  if (result != 0) MyPrintLogW(1, "GetInquiryInfo_ArdenoAPI", lt::kScsiNotSupported);
  return result;
}

unsigned ARDENO_CALL GetFwStatusByHandle_ArdenoAPI(ARDENO_HANDLE aHandle, unsigned aType, unsigned char* aStatus) {
  if (aHandle == nullptr || aType == 0 || aStatus == nullptr) {
    MyPrintLogW(1, "GetFwStatusByHandle_ArdenoAPI", lt::kBadParam);
    return kErrBadParam;
  }
  return ardeno::op::ReadFirmwareStatus(ardeno::Target::Handle(aHandle, "GetFwStatusByHandle_ArdenoAPI"), aType,
                                        aStatus);
}

}  // extern "C"
