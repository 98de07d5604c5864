// The fingerprint module's packet protocol, carried over the bridge's transparent channel.
//
// A request packet is 55 AA 00 <command> <length word, big-endian> <parameters> <CRC-16/XMODEM,
// high byte first>. It travels behind a four-byte header (request length, expected answer length,
// both big-endian) in one enciphered transparent write of 512, 1 024 or 1 536 bytes; the answer is
// collected by polling the transparent read until the bridge stops returning the no-answer marker
// 00 D0 00 01. Every answer has a length fixed per command, known before asking: it is announced in
// the header and the CRC is checked at exactly that place.
//
// Every function names the disk by the drive letter of one of its units (A-Z or a-z) and returns
// an error code of the common table (Func/MyFunc.h): 0 success, 2 no answer in time, 12 bad
// argument, 14 device library not initialised, 15 CRC mismatch (or the channel switch refused),
// 2009 module channel closed, or the pass-through code of the SCSI sender. The module's own verdict
// on a command is never turned into an error code: it is CMDExecuteStatus of the ResponsePacket.
//
// One exchange (request, then the reads of its answer) must finish before the next request goes to
// the same disk: answers are matched to requests by order alone. The layer holds no lock.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// 1 while the bridge has reported the module ready and the channel is handed to the host; every
// transparent transfer refuses to run (2009) while it is 0. Set by the module status probe, cleared
// by every call of SoftWareStateCMD.
extern std::atomic<unsigned char> FPModuleState;

// The record every response reader fills: the answer at its wire offsets, CRC included, the bytes
// after it zero.
struct ResponsePacket {
  unsigned char Sync[2];
  unsigned char CMDHigh;
  unsigned char CMD;               // echo of the command code
  unsigned char CRCCheckResult;    // the module's verdict on the request it received
  unsigned char CMDExecuteStatus;  // 0 success; see each command
  unsigned char Data[506];         // response data from packet offset 6
};
static_assert(sizeof(ResponsePacket) == 512, "a response record is one transparent block");
static_assert(offsetof(ResponsePacket, CMD) == 3 && offsetof(ResponsePacket, CMDExecuteStatus) == 5 &&
                  offsetof(ResponsePacket, Data) == 6,
              "response record offsets are wire offsets");

// ---- Framing and channel ----

// CRC-16/XMODEM: polynomial 0x1021, initial 0, most significant bit first, no final XOR.
unsigned short Check_CRC(const unsigned char* aData, unsigned aLength);

// Sends one request packet of aPacketLen bytes, announcing an answer of aResponseLen bytes. Packets
// longer than 1 532 bytes do not fit a transfer and are refused with 12.
unsigned TransparentWrite(char aDiskLetter, const unsigned char* aPacket, unsigned aPacketLen,
                          unsigned short aResponseLen);
// Polls for the answer (a 50 ms pause, then up to 30 reads 100 ms apart) and copies the 512 bytes
// of the block that ended the polling into aDest (at least 512 bytes). 2 when only the no-answer
// marker came.
unsigned TransparentRead(char aDiskLetter, unsigned char* aDest);

// The module status probe: *aState receives 1 when the bridge reports the module ready, else 0,
// and FPModuleState is set to the same value. 5 when the probe cannot be sent.
unsigned GetFPModuleStatusByLetterA_ArdenoAPI(char aDiskLetter, unsigned char* aState);

// Hands the module to the host (aEnable != 0) or back to the bridge (aEnable == 0). Closes the
// channel first; when enabling, probes up to 10 times, 100 ms apart, until the module is ready and
// stores in *aAttempts (may be null) the number of probes made before the one that reported ready,
// or 10. A module that never reports ready gives 2009 (or the last probe's failure) and no switch
// is sent. 15 when the bridge refuses the switch; the channel then stays closed.
unsigned SoftWareStateCMD(char aDiskLetter, int aEnable, int* aAttempts);

// ---- Module management, enrolment, verification ----

// Split commands: the request function only writes, the response function only reads (it may be
// called again while the module has more to report).
unsigned Get_Module_Status_Req(char aDiskLetter);
unsigned Get_Module_Status_Res(char aDiskLetter, ResponsePacket* aResponse);
unsigned Enroll_Fingerprint_Req(char aDiskLetter);
// Status 2: sampling, Data[0] = percent; status 0: done, Data[0] = the new fingerprint's slot.
unsigned Enroll_Fingerprint_Res(char aDiskLetter, ResponsePacket* aResponse);
unsigned Verify_Fingerprint_Req(char aDiskLetter);
// Status 0: match, Data[0] = slot; 1: nothing enrolled; 2: no match; 3: other error.
unsigned Verify_Fingerprint_Res(char aDiskLetter, ResponsePacket* aResponse);

unsigned Get_Permission_State(char aDiskLetter, ResponsePacket* aResponse);
// The PIN travels in a 17-byte field: a longer one is refused with 12.
unsigned Verify_Pin(char aDiskLetter, const unsigned char* aPin, unsigned aPinLen, ResponsePacket* aResponse);
unsigned Change_Pin(char aDiskLetter, const unsigned char* aPin, unsigned aPinLen, ResponsePacket* aResponse);
unsigned FP_Cancel(char aDiskLetter, ResponsePacket* aResponse);
// All eight slot records (see ReadFingerprintList).
unsigned Get_Fingerprint_List(char aDiskLetter, ResponsePacket* aResponse);
unsigned FormatFP(char aDiskLetter, ResponsePacket* aResponse);
// Slots are numbered 1-8. The name travels in a 28-byte field: a longer one is refused with 12.
unsigned Rename_Fingerprint(char aDiskLetter, unsigned char aSlot, const unsigned char* aName, unsigned aNameLen,
                            ResponsePacket* aResponse);
unsigned Delete_Fingerprint(char aDiskLetter, unsigned char aSlot, ResponsePacket* aResponse);
// *aCount receives the module's count of wrong PIN entries when the answer checks out.
unsigned GetFPErrorCount(char aDiskLetter, int* aCount, ResponsePacket* aResponse);
// The module's 64-byte key block in Data[0..63]; aForm selects one of its two forms.
unsigned GetDEK(char aDiskLetter, bool aForm, ResponsePacket* aResponse);
constexpr size_t kFpIdBytes = 64;
unsigned Set_FP_ID(char aDiskLetter, const unsigned char* aId, ResponsePacket* aResponse);
// aId (64 bytes) receives the module's ID as soon as the answer has arrived, before its CRC is
// checked, so a 15 still leaves the received bytes there.
unsigned Get_FP_ID(char aDiskLetter, unsigned char* aId, ResponsePacket* aResponse);

// Bridge-side commands without a module packet or an answer: open and close every unit of the
// disk, and hand the module over. They do not need the module channel.
unsigned OpenAllLetter(char aDiskLetter);
unsigned CloseAllLetter(char aDiskLetter);
unsigned TransferOfAuthority(char aDiskLetter);

// ---- Firmware upgrade, LEDs and factory tests ----

constexpr unsigned kFpMaxUpdateData = 1011;
unsigned FW_UPG_REQ(char aDiskLetter, ResponsePacket* aResponse);
// The firmware version in Data[0..1].
unsigned GetFWVersionNum(char aDiskLetter, ResponsePacket* aResponse);
// Sends aFirst and bits 24-27, 16-19, 8-15 and 0-7 of aSecond.
unsigned SendUPGInfo(char aDiskLetter, unsigned char aFirst, unsigned aSecond, ResponsePacket* aResponse);
// One piece of firmware of 1 to kFpMaxUpdateData bytes; anything else is refused with 12.
unsigned SendUpdateData(char aDiskLetter, const unsigned char* aData, unsigned aDataLen, ResponsePacket* aResponse);
unsigned FOTASystemReboot(char aDiskLetter, ResponsePacket* aResponse);
unsigned ForceRedLEDBlink(char aDiskLetter, ResponsePacket* aResponse);
unsigned ForceRedLEDOff(char aDiskLetter, ResponsePacket* aResponse);
unsigned ForceFPIdle(char aDiskLetter, ResponsePacket* aResponse);
unsigned CalibrationTest(char aDiskLetter, ResponsePacket* aResponse);
unsigned Inline_Test_Finger(char aDiskLetter, ResponsePacket* aResponse);
unsigned ForceGreenLEDOn(char aDiskLetter, ResponsePacket* aResponse);
unsigned ForceGreenLEDOff(char aDiskLetter, ResponsePacket* aResponse);
unsigned ForceBlueLEDOff(char aDiskLetter, ResponsePacket* aResponse);
unsigned ForceBlueLEDOn(char aDiskLetter, ResponsePacket* aResponse);

// ---- Reading answers ----

constexpr size_t kFpSlots = 8;
constexpr size_t kFpNameBytes = 28;
constexpr size_t kFpPinBytes = 17;

struct FingerprintSlot {
  unsigned char number = 0;  // 1-8
  bool occupied = false;
  std::string name;  // single-byte characters as the module keeps them; empty for a free slot
};

// The eight slots of a Get_Fingerprint_List answer: record k (at Data[32 k]) describes slot k + 1,
// its name is the 28-byte field up to the first zero, and only a flag byte of 1 marks it occupied.
std::array<FingerprintSlot, kFpSlots> ReadFingerprintList(const ResponsePacket& aResponse);
