// The SCSI senders every device command goes through.
//
// Handles are the platform's open devices (plat::Device*), passed as opaque pointers.
// Every function answers 0 for success and 1 for any failure; the kind of failure is logged.
#pragma once

#include <cstdint>

#include "CommonApi.h"

class COMMON_API CSCSI {
 public:
  // One command on an open device. aDirection: 0 data to the device, 1 from it, 2 none.
  // On failure the caller's buffer is left as it was.
  static unsigned SendCmd2(void* aHandle, const unsigned char* aCdb, unsigned char aCdbLen,
                           unsigned char aDirection, unsigned int aDataLen, void* aData);
  // Opens the volume of a drive letter (up to three attempts), sends, closes.
  static unsigned SendCmd(char aDiskLetter, const unsigned char* aCdb, unsigned char aCdbLen,
                          unsigned char aDirection, unsigned int aDataLen, void* aData);
  // Opens physical drive aPhyDevIndex, sends, closes.
  static unsigned SendCmd(unsigned int aPhyDevIndex, const unsigned char* aCdb, unsigned char aCdbLen,
                          unsigned char aDirection, unsigned int aDataLen, void* aData);
  // Opens the given device path, sends, closes.
  static unsigned SendCmd(const char* aDevDesc, const unsigned char* aCdb, unsigned char aCdbLen,
                          unsigned char aDirection, unsigned int aDataLen, void* aData);

  // The folded sense code: key << 16 | additional sense code << 8 | qualifier.
  static uint32_t SenseCode(const unsigned char* aSense);
};

// Block reads and writes expressed as READ(10)/WRITE(10) blocks, carried out as file transfers
// on a physical drive. A read is asked for with direction 2.
class COMMON_API CSDCmd {
 public:
  static unsigned SendSDCmd2(void* aHandle, const unsigned char* aCdb, unsigned char aCdbLen,
                             unsigned char aDirection, unsigned int aDataLen, unsigned char* aData);
  static unsigned SendSDCmd(unsigned int aPhyDevIndex, const unsigned char* aCdb, unsigned char aCdbLen,
                            unsigned char aDirection, unsigned int aDataLen, unsigned char* aData);
};

// A USB descriptor request to a hub for the device on one of its ports.
class COMMON_API CGetDescriptor {
 public:
  static constexpr unsigned kRequestSize = 32789;
  static constexpr unsigned kDataOffset = 12;
  static unsigned SendCmd(void* aHubHandle, unsigned long aConnectionIndex, unsigned short wValue,
                          unsigned short wIndex, unsigned short wLength, unsigned int aReserved,
                          unsigned char* aOut);
  static unsigned SendCmd(const char* aHubPath, unsigned long aConnectionIndex, unsigned short wValue,
                          unsigned short wIndex, unsigned short wLength, unsigned int aReserved,
                          unsigned char* aOut);
};
