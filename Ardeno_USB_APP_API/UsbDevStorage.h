// The program's view of the disk it serves: the letters of the last scan, the family selector and
// drive type the scan uses, the user's name and password, and the user record.
#pragma once

#include "Ardeno_USB_APP_API.h"

class CUsbDevStorage {
 public:
  // The result of a scan that finds nothing: 5 for the Windows program, 2009 for the GTK program.
#if defined(_WIN32)
  static constexpr unsigned kDefaultNothingFound = 5;
#else
  static constexpr unsigned kDefaultNothingFound = 2009;
#endif
  explicit CUsbDevStorage(unsigned nothingFound = kDefaultNothingFound) : m_nothingFound(nothingFound) {}
  ~CUsbDevStorage();
  CUsbDevStorage(const CUsbDevStorage&) = delete;
  CUsbDevStorage& operator=(const CUsbDevStorage&) = delete;

  // Fills the letters with the scan of the stored family and drive type.
  unsigned UsbDevEnumAllLetter();
  // The initialisation handshake on the first letter found, with the default platform flag.
  unsigned UsbDevInit();
  // Both, in order; a failure is logged with its step.
  unsigned EnumUsbDevInfo();

  char m_letters[256] = {};
  unsigned m_letterCount = 0;
  unsigned m_devType = 16;
  unsigned m_driveType = 2;
  char m_userName[32] = {};
  char m_password[32] = {};
  ArdenoDevUserInfo m_userInfo{};

 private:
  unsigned m_nothingFound;
};
