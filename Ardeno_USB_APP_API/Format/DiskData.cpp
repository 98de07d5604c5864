#include "Format/DiskData.h"

#include <array>
#include <string_view>

namespace DiskData {
namespace {

template <size_t N>
using Bytes = std::array<uint8_t, N>;

constexpr uint32_t kSerial16 = 0x2E4A1C05;  // the serial numbers of the templates
constexpr uint32_t kSerial32 = 0x3B5D2E19;

// Boot code for every template: shows a message, waits for a key and asks the firmware to boot
// from the next device. It finds its message relative to itself, so it runs wherever the jump at
// the start of a boot sector lands (real mode, 16-bit):
//   cli; xor ax,ax; mov ss,ax; mov sp,0x7C00; push cs; pop ds; sti; cld
//   call .+3; pop si; add si,0x1C            ; si = the message
//   .next: lodsb; test al,al; jz .key; mov ah,0x0E; mov bx,7; int 0x10; jmp .next
//   .key: xor ah,ah; int 0x16; int 0x19; .halt: hlt; jmp .halt
constexpr uint8_t kBootCode[] = {
    0xFA, 0x31, 0xC0, 0x8E, 0xD0, 0xBC, 0x00, 0x7C, 0x0E, 0x1F, 0xFB, 0xFC, 0xE8, 0x00, 0x00,
    0x5E, 0x81, 0xC6, 0x1C, 0x00, 0xAC, 0x84, 0xC0, 0x74, 0x09, 0xB4, 0x0E, 0xBB, 0x07, 0x00,
    0xCD, 0x10, 0xEB, 0xF2, 0x30, 0xE4, 0xCD, 0x16, 0xCD, 0x19, 0xF4, 0xEB, 0xFD};
constexpr std::string_view kBootMessage =
    "\r\nThis disk holds no operating system.\r\nRemove it and press a key to restart.\r\n";

template <size_t N>
constexpr void Put8(Bytes<N>& b, size_t at, uint8_t v) {
  b[at] = v;
}
template <size_t N>
constexpr void Put16(Bytes<N>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
template <size_t N>
constexpr void Put32(Bytes<N>& b, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
template <size_t N>
constexpr void PutText(Bytes<N>& b, size_t at, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) b[at + i] = static_cast<uint8_t>(text[i]);
}
template <size_t N>
constexpr void PutBootCode(Bytes<N>& b, size_t at) {
  for (size_t i = 0; i < sizeof kBootCode; ++i) b[at + i] = kBootCode[i];
  PutText(b, at + sizeof kBootCode, kBootMessage);  // ends with the zero that follows it
}
template <size_t N>
constexpr void PutSignature(Bytes<N>& b, size_t sector) {
  b[sector * kSectorBytes + 510] = 0x55;
  b[sector * kSectorBytes + 511] = 0xAA;
}

constexpr Bytes<512> MakeMbr() {
  Bytes<512> b{};
  PutBootCode(b, 0);
  Put8(b, 446, 0x80);                          // active
  Put8(b, 447, 1);                             // start: head 1, sector 1, cylinder 0
  Put8(b, 448, 1);
  Put8(b, 450, 0x06);                          // FAT16
  PutText(b, 451, "\xFE\xFF\xFF");             // end: beyond what CHS can address
  Put32(b, 454, 63);
  PutSignature(b, 0);
  return b;
}

// A FAT16 boot sector with the given geometry and media.
constexpr Bytes<512> MakeDbr16(uint16_t sectorsPerTrack, uint16_t heads, uint8_t media, uint8_t drive) {
  Bytes<512> b{};
  PutText(b, 0, "\xEB\x3C\x90");
  PutText(b, 3, "MSWIN4.1");
  Put16(b, 11, 512);
  Put8(b, 13, 4);
  Put16(b, 14, 1);
  Put8(b, 16, 2);
  Put16(b, 17, 512);
  Put8(b, 21, media);
  Put16(b, 24, sectorsPerTrack);
  Put16(b, 26, heads);
  Put8(b, 36, drive);
  Put8(b, 38, 0x29);
  Put32(b, 39, kSerial16);
  PutText(b, 43, "NO NAME    ");
  PutText(b, 54, "FAT16   ");
  PutBootCode(b, 62);
  PutSignature(b, 0);
  return b;
}

constexpr Bytes<1536> MakeDbr32() {
  Bytes<1536> b{};
  PutText(b, 0, "\xEB\x58\x90");
  PutText(b, 3, "MSWIN4.1");
  Put16(b, 11, 512);
  Put8(b, 13, 8);
  Put16(b, 14, 32);
  Put8(b, 16, 2);
  Put8(b, 21, 0xF8);
  Put16(b, 24, 63);
  Put16(b, 26, 255);
  Put32(b, 28, 63);
  Put32(b, 44, 2);   // root directory cluster
  Put16(b, 48, 1);   // FSInfo sector
  Put16(b, 50, 6);   // backup boot sector
  Put8(b, 64, 0x80);
  Put8(b, 66, 0x29);
  Put32(b, 67, kSerial32);
  PutText(b, 71, "NO NAME    ");
  PutText(b, 82, "FAT32   ");
  PutBootCode(b, 90);
  PutSignature(b, 0);
  // FSInfo: lead, structure and trail signatures; counts unknown.
  PutText(b, 512, "RRaA");
  PutText(b, 512 + 484, "rrAa");
  Put32(b, 512 + 488, 0xFFFFFFFF);
  Put32(b, 512 + 492, 0xFFFFFFFF);
  PutSignature(b, 1);
  PutSignature(b, 2);
  return b;
}

static_assert(sizeof kBootCode + kBootMessage.size() + 1 <= 420, "the boot code fits every template");

constexpr Bytes<512> kMbr = MakeMbr();
constexpr Bytes<512> kZipDbr16 = MakeDbr16(32, 32, 0xF0, 0x00);
constexpr Bytes<512> kHdDbr16 = MakeDbr16(63, 255, 0xF8, 0x80);
constexpr Bytes<1536> kDbr32 = MakeDbr32();

}  // namespace

std::span<const uint8_t> GetMBRData() { return kMbr; }
std::span<const uint8_t> GetZipDBR16Data() { return kZipDbr16; }
std::span<const uint8_t> GetHdDBR16Data() { return kHdDbr16; }
std::span<const uint8_t> GetZipDBR32Data() { return kDbr32; }
std::span<const uint8_t> GetHdDBR32Data() { return kDbr32; }

}  // namespace DiskData
