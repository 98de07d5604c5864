/* The device library's interface used from plain C, linked against the shared library. */
#include <stdio.h>
#include <string.h>

#include "Ardeno_USB_APP_API.h"

/* Drives the library's C interface from plain C: struct sizes, the initialisation state, the
   exported encryption flag and argument checks. check counts results in passed and failed, and
   main returns 1 if any check failed. The checks must run in this order, since the first login
   expects 14 before InitArdenoUsbAppA_ArdenoAPI and the last expects IsInit to fall back to 0. */
static int passed = 0, failed = 0;

static void check(int condition, const char* what) {
  if (condition) {
    ++passed;
  } else {
    ++failed;
    printf("FAIL: %s\n", what);
  }
}

int main(void) {
  unsigned char byte = 0;
  unsigned char inquiry[36];
  unsigned int count = 0;
  ArdenoDevUserInfo info;
  ArdenoUSBDevLunInfoAll table;

  /* The sizes are pinned, so a change in packing or member types fails here. */
  check(sizeof(ArdenoDevUserInfo) == 116, "the user record is 116 bytes");
  check(sizeof(ArdenoUSBDevLunInfoAll) == 176, "the unit table is 176 bytes");
  check(sizeof(ArdenoUSBDevBaseInfoA) == 64, "the narrow base information is 64 bytes");
  check(sizeof(Cb_Scsi_Type) == 16 && sizeof(_Q740PrivateData_Type) == 2048, "block and payload buffer");

  check(IsInit() == 0, "not initialised at first");
  check(LoginByLetterA_ArdenoAPI('E', "admin", "pw") == 14, "14 before initialisation");
  check(InitArdenoUsbAppA_ArdenoAPI(NULL, 0, 1) == 0 && IsInit() == 1, "initialised");
  check(g_encryFlag == 1, "the exported encryption flag is on");
  ChangeEncryFlagValueToFalse();
  check(g_encryFlag == 0, "and can be turned off");
  /* Turns the flag back on so the remaining calls run with the value initialisation set. */
  ChangeEncryFlagValueToTure();

  check(StringToByte_DulkAPI("0x1f", 1, &byte) == 0 && byte == 0x1F, "hex conversion");
  check(GetInquiryInfo_ArdenoAPI(NULL, inquiry) == 12, "a null handle is a bad argument");
  check(LoginByLetterA_ArdenoAPI('1', "admin", "pw") == 12, "a bad letter is a bad argument");
  check(LoginByLetterW_ArdenoAPI(L'1', L"admin", L"pw") == 12, "also in the wide form");
  memset(&info, 0, sizeof info);
  check(GetUserInfoByHandleA_ArdenoAPI(NULL, "admin", &info) == 12, "user record needs a handle");
  memset(&table, 0, sizeof table);
  /* 175 is one less than the table's 176 bytes, so the size field does not match and the call
     returns 12. */
  table.size = 175;
  check(GetAllPartsInfoByLetterA_ArdenoAPI('E', &table) == 12, "a table without its size is refused");
  check(EnumDevByLetterA_ArdenoAPI(NULL, &count, 64, 5) == 12, "scans check their pointers");
  check(UnInitArdenoUsbApp_ArdenoAPI() == 0 && IsInit() == 0, "released");

  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
