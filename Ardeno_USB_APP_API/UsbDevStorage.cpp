/*
 * Keeps the letters of the last scan for the stored family and drive type, and runs the
 * initialisation handshake on the first of them. EnumUsbDevInfo does both in that order, since
 * initialisation needs a scanned letter.
 */
#include "UsbDevStorage.h"

#include <cstring>

#include "AES/SecureClear.h"
#include "Func/MyFunc.h"
#include "Log/MyLog.h"
#include "LogTexts.h"

namespace lt = ardeno::logtext;

CUsbDevStorage::~CUsbDevStorage() { SecureClear(m_password, sizeof m_password); }

unsigned CUsbDevStorage::UsbDevEnumAllLetter() {
  // Cleared first so that a failed or empty scan leaves no letters from an earlier scan.
  std::memset(m_letters, 0, sizeof m_letters);
  m_letterCount = 0;
  char letters[26] = {};
  unsigned count = 0;
  const unsigned result = EnumDevByLetterA_ArdenoAPI(letters, &count, m_devType, m_driveType);
  if (result != kErrSuccess) return result;
  // A successful scan that finds no letters returns the configured nothing-found code.
  if (count == 0) return m_nothingFound;
  std::memcpy(m_letters, letters, count);
  m_letterCount = count;
  return kErrSuccess;
}

unsigned CUsbDevStorage::UsbDevInit() {
  if (m_letterCount == 0) return m_nothingFound;
  return InitUSBDevByLetterA_ArdenoAPI(m_letters[0], nullptr);
}

unsigned CUsbDevStorage::EnumUsbDevInfo() {
  unsigned result = UsbDevEnumAllLetter();
  if (result != kErrSuccess) {
    MyPrintLogW(1, "CUsbDevStorage::EnumUsbDevInfo", lt::kStepEnumAllLetter, static_cast<int>(result));
    return result;
  }
  result = UsbDevInit();
  if (result != kErrSuccess) {
    MyPrintLogW(1, "CUsbDevStorage::EnumUsbDevInfo", lt::kStepUsbDevInit, static_cast<int>(result));
  }
  return result;
}
