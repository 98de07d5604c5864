// Feeds arbitrary answers of the disk to every reader of the device library that takes a record
// from it: the LUN table and what is derived from it, the visibility table, the user record, the
// lock status, the hidden block and the records read from it, the key status, the base
// information, the firmware version, the PSN, the private inquiry, the NVRAM and media records, the
// capacity and the port number, all through the payload decipher and the signature check.
//
// The first input byte sets the cipher: bit 0 payloads enciphered (XTS-AES, or with bit 1 the old
// AES-ECB form), bit 2 has the disk seal each payload answer of a signed read with the signature
// and encipher it as the library expects, so that the readers behind the check see arbitrary
// records too. The rest is the disk's answers, handed out in order to every data-in command at
// the length it asks for (the sequence starting over when it runs out).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "Ardeno_USB_APP_API.h"
#include "CommandTable.h"
#include "Device/HiddenRecords.h"
#include "FeedBackend.h"
#include "Operations.h"
#include "Platform.h"

namespace {

using ardeno::Target;
namespace cmd = ardeno::cmd;
namespace op = ardeno::op;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The signed reads and whether their payload travels enciphered.
const ardeno::Command* SignedRead(const uint8_t* cdb) {
  static const std::array<const ardeno::Command*, 14> reads = {
      &cmd::kFirmwareVersion, &cmd::kPsnRead,          &cmd::kBaseInfoRead,      &cmd::kRandomChallenge,
      &cmd::kDeviceId,        &cmd::kTotalUserCapacity, &cmd::kMaxPartitionCapacity, &cmd::kAllPartitionsRead,
      &cmd::kLunNumber,       &cmd::kVisibilityRead,   &cmd::kUserInfoRead,      &cmd::kRootUserInfoRead,
      &cmd::kPowerOnTime,     &cmd::kLockStatus};
  for (const ardeno::Command* c : reads) {
    if (std::equal(c->cdb.begin(), c->cdb.begin() + 3, cdb) && cdb[14] == ardeno::kTag) return c;
  }
  return nullptr;
}

struct Feed {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t offset = 0;
  bool seal = false;

  void Next(uint8_t* out, uint32_t length) {
    std::memset(out, 0, length);
    for (uint32_t done = 0; size != 0 && done < length;) {
      if (offset >= size) offset = 0;
      const size_t n = std::min<size_t>(length - done, size - offset);
      std::memcpy(out + done, data + offset, n);
      offset += n;
      done += static_cast<uint32_t>(n);
    }
  }
};

Feed g_feed;

// Data-out is taken and dropped, data-in comes from the feed.
void PassThrough(const plat::ScsiRequest& r) {
  auto* data = static_cast<uint8_t*>(r.data);
  if (r.direction != plat::kDataIn || data == nullptr || r.dataLength == 0) return;
  g_feed.Next(data, r.dataLength);
  const ardeno::Command* read = r.cdbLength == 16 ? SignedRead(r.cdb.data()) : nullptr;
  if (g_feed.seal && read != nullptr && r.dataLength == ardeno::kPayload) {
    ardeno::PutSignature(data + ardeno::kPayload - 4);
    if (read->crypto == ardeno::Crypto::Dec) EncryScsiCmd(ardeno::KeyTable(), 512, ardeno::kPayload, data, data, 1);
  }
}

void Setup() {
  fuzzfix::InstallFeed(PassThrough, plat::kDriveRemovable);
  InitArdenoUsbAppA_ArdenoAPI(nullptr, 0, 1);
}

// A record on the heap at its exact size, so that a write past it is seen.
template <typename T>
std::unique_ptr<T> Fresh() {
  auto record = std::make_unique<T>();
  std::memset(static_cast<void*>(record.get()), 0xEE, sizeof(T));
  return record;
}

std::unique_ptr<unsigned char[]> Bytes(size_t n) {
  auto bytes = std::make_unique<unsigned char[]>(n);
  std::memset(bytes.get(), 0xEE, n);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = (Setup(), true);
  (void)ready;
  if (size == 0) return 0;
  g_encryFlag = data[0] & 1;
  SetEncryMode((data[0] >> 1) & 1);
  g_feed = Feed{data + 1, size - 1, 0, (data[0] & 4) != 0};
  const Target t = Target::Letter('E', "fuzz");

  {  // The LUN table and what is read through it.
    auto all = Fresh<ArdenoUSBDevLunInfoAll>();
    if (op::GetAllPartsInfo(t, all.get()) == 0) Check(all->count <= 6);
    auto unit = Fresh<ArdenoUSBDevLunInfo>();
    op::GetPartInfo(t, 1, unit.get());
    unsigned attribute = 0;
    op::GetPartAttri(t, 0, &attribute);
    unsigned count = 3;
    auto sectors = std::make_unique<unsigned[]>(3);
    if (op::GetPartSectorNumAll(t, &count, sectors.get()) == 0) Check(count <= 3);
    int flag = -1;
    if (op::GetSoftWPFlag(t, 0, &flag) == 0) Check(flag == 0 || flag == 1);
    auto visibility = Fresh<AllLunCorPartVisibilityTable>();
    op::GetLunCorPartVisiblity(t, visibility.get());
    unsigned char lun = 0;
    op::GetLun(t, &lun);
  }
  {  // Users, lock status, hidden block, key status.
    auto user = Fresh<ArdenoDevUserInfo>();
    op::GetUserInfo(t, "user", user.get());
    unsigned char status = 0xEE;
    if (op::GetLunLockStatus(t, 1, &status) == 0) Check(status == 0 || status == 1);
    auto block = Bytes(ardeno::kPayload);
    op::ReadSecurityHidden(t, block.get());
    unsigned keyStatus = 0;
    op::GetStatus(t, &keyStatus);
    auto password = Bytes(appcore::kHiddenPasswordBytes);
    appcore::GetHiddenInfo('E', password.get(), appcore::kHiddenPassword);
    auto moduleId = Bytes(appcore::kHiddenModuleIdBytes);
    appcore::GetHiddenInfo('E', moduleId.get(), appcore::kHiddenModuleId);
    unsigned char reset = 0;
    appcore::GetIsResetPWDFromHiddenInfo('E', reset);
  }
  {  // Identity and configuration records.
    auto baseA = Fresh<ArdenoUSBDevBaseInfoA>();
    op::GetUSBDevBaseInfoA(t, baseA.get());
    auto baseW = Fresh<ArdenoUSBDevBaseInfoW>();
    op::GetUSBDevBaseInfoW(t, baseW.get());
    auto version = Bytes(32);
    op::GetFwVersionA(t, 32, reinterpret_cast<char*>(version.get()));
    auto versionW = std::make_unique<wchar_t[]>(32);
    op::GetFwVersionW(t, 32, versionW.get());
    unsigned psnLength = 0;
    auto psn = Bytes(20);
    op::GetDevPSNA(t, &psnLength, reinterpret_cast<char*>(psn.get()));
    auto psnW = std::make_unique<wchar_t[]>(20);
    if (op::GetDevPSNW(t, &psnLength, psnW.get()) == 0) Check(psnLength == 20);
    for (const unsigned type : {1u, 2u, 4u, 64u}) {
      auto inquiry = Bytes(128);
      op::GetPrivateInquiryInfo(t, type, inquiry.get());
      unsigned char firmware = 0;
      op::ReadFirmwareStatus(t, type, &firmware);
    }
    auto nvram = Bytes(128);
    op::GetNvramInfo(t, nvram.get(), 1);
    auto media = Bytes(100);
    op::GetMediaConfInfo(t, 4, 3, 100, media.get());
    auto area = Bytes(300);
    op::GetNVRAMConfInfo(t, 4, 1, 2, 300, area.get());
    unsigned value = 0;
    op::GetDevId(t, &value);
    op::GetTotalUserCap(t, &value);
    op::GetMaxPartsCap(t, &value);
    op::GetPowerONTime(t, &value);
    unsigned length = 32;
    auto challenge = Bytes(32);
    op::GetRandomData(t, &length, challenge.get());
    unsigned port = 0;
    op::GetPortID(t, &port, 4);
    op::GetPortID(t, &port, 2);
    unsigned long long capacity = 0;
    op::GetDiskCap(t, &capacity);
  }
  return 0;
}
