/*
 * Decides which SCSI blocks the privileged helper will send and to which node. A request's block
 * is matched against a table that pairs every form the libraries send with an operation name and
 * the tier allowed to send it. A compile-time check fails the build when a form has no entry or
 * the table has extra entries. A node is accepted only by its bare name in the device folder, its
 * type and major number, and a sysfs walk up to a USB device with the deployment's vendor and
 * product identifiers. The opened descriptor is then checked again. IsProductUnit finally asks the
 * unit itself through the private inquiry.
 */
#include "HelperFilter.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <optional>

#include "CommandTable.h"
#include "Deploy/Deployment.h"
#include "Identity.h"

namespace zhelper {
namespace {

// True when the block has the form: its naming bytes, its length, direction and payload length.
bool Matches(const ardeno::Form& form, const plat::helper::Request& request) {
  // Cheap header comparisons run first. A block that differs in operation, mode, block length or
  // direction is rejected before any payload arithmetic.
  const auto& cdb = request.cdb;
  if (cdb[0] != form.operation || cdb[1] != form.mode || request.cdbLength != form.cdbLength ||
      request.direction != form.direction) {
    return false;
  }
  // The lower bound is tested before the subtraction so it cannot wrap. For example, with minimum
  // 512, step 512 and maximum 1536, only 512, 1024 and 1536 pass.
  if (request.dataLength < form.minLength || request.dataLength > form.maxLength ||
      (request.dataLength - form.minLength) % form.lengthStep != 0) {
    return false;
  }
  // A form with a function byte needs a block of at least 11 bytes, so that cdb[10] lies inside
  // it.
  if (form.function >= 0 && (request.cdbLength <= 10 || cdb[10] != form.function)) return false;
  // Byte 2 and on is the buffer identity. Fixed demands one exact byte. Parameter leaves it to the
  // caller. Signature demands the deployment's 32-bit signature, little-endian in bytes 2-5, which
  // needs a block of at least 6 bytes.
  switch (form.id) {
    case ardeno::Form::Id::Fixed:
      return cdb[2] == form.bufferId;
    case ardeno::Form::Id::Parameter:
      return true;
    case ardeno::Form::Id::Signature:
      return request.cdbLength >= 6 && ardeno::LoadLittle32(cdb.data() + 2) == deploy::Get().payloadSignature;
  }
  // Reached only for an identity kind outside the three cases above; such a form never matches.
  return false;
}

struct Entry {
  ardeno::Form form;
  Operation operation;
};

constexpr Tier kSeat = Tier::kSeat;
constexpr Tier kAdmin = Tier::kAdministrator;

// Every form the libraries send, with its operation. Reading the disk's identity, its units and its
// state, the log-in and lock of the secure unit, the password change and the fingerprint module's
// channel are the seat's; whatever rewrites the disk's identity, key, partitions or firmware, or
// writes its units below the file system, needs an administrator.
constexpr std::array kOperations = {
    Entry{ardeno::FormOf(ardeno::cmd::kFirmwareVersion), {"read identity", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kPsnWrite), {"write serial number", kAdmin}},
    Entry{ardeno::FormOf(ardeno::cmd::kPsnRead), {"read identity", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kBaseInfoWrite), {"write USB identity", kAdmin}},
    Entry{ardeno::FormOf(ardeno::cmd::kBaseInfoRead), {"read identity", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kRandomChallenge), {"read challenge", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kHandshake), {"handshake", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kDeviceId), {"read identity", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kTotalUserCapacity), {"read unit table", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kMaxPartitionCapacity), {"read unit table", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kAllPartitionsWrite), {"write partition table", kAdmin}},
    Entry{ardeno::FormOf(ardeno::cmd::kAllPartitionsRead), {"read unit table", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kLunNumber), {"read unit table", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kEncryptionModeWrite), {"write encryption mode", kAdmin}},
    Entry{ardeno::FormOf(ardeno::cmd::kVisibilityRead), {"read unit table", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kUserInfoRead), {"read user", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kRootUserInfoRead), {"read user", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kVerifyPassword), {"verify password", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kLogin), {"log in", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kLogout), {"log out", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kUserSettingsWrite), {"write user settings", kAdmin}},
    Entry{ardeno::FormOf(ardeno::cmd::kChangePassword), {"change password", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kResetPassword), {"reset password", kAdmin}},
    Entry{ardeno::FormOf(ardeno::cmd::kSwitchDisk), {"switch units", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kLed), {"set light", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kReset), {"reset disk", kAdmin}},
    Entry{ardeno::FormOf(ardeno::cmd::kPowerOnTime), {"read identity", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kProductFlag), {"write product flag", kAdmin}},
    Entry{ardeno::FormOf(ardeno::cmd::kTransparentRead), {"module exchange", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kTransparentWrite), {"module exchange", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kModuleConnect), {"module exchange", kSeat}},
    Entry{ardeno::FormOf(ardeno::cmd::kLockStatus), {"read lock status", kSeat}},
    Entry{ardeno::form::kHiddenWrite, {"write hidden block", kSeat}},
    Entry{ardeno::form::kHiddenRead, {"read hidden block", kSeat}},
    Entry{ardeno::form::kSecureStatus, {"read secure status", kSeat}},
    Entry{ardeno::form::kDataKeySet, {"set data key", kAdmin}},
    Entry{ardeno::form::kDataKeyGeneration, {"new data key", kAdmin}},
    Entry{ardeno::form::kForceRom, {"force ROM", kAdmin}},
    Entry{ardeno::form::kHardwareReset, {"hardware reset", kAdmin}},
    Entry{ardeno::form::kNvramInfo, {"read NVRAM", kSeat}},
    Entry{ardeno::form::kMediaConfRead, {"read configuration", kSeat}},
    Entry{ardeno::form::kNvramConfWrite, {"write NVRAM", kAdmin}},
    Entry{ardeno::form::kNvramConfRead, {"read NVRAM", kAdmin}},
    Entry{ardeno::form::kRawWrite, {"write sectors", kAdmin}},
    Entry{ardeno::form::kRawRead, {"read sectors", kAdmin}},
    Entry{ardeno::form::kSectorWrite, {"write sectors", kAdmin}},
    Entry{ardeno::form::kSectorRead, {"read sectors", kAdmin}},
    Entry{ardeno::form::kAreaWrite, {"write sectors", kAdmin}},
    Entry{ardeno::form::kAreaRead, {"read sectors", kAdmin}},
    Entry{ardeno::form::kChannelWrite, {"module exchange", kSeat}},
    Entry{ardeno::form::kModuleProbe, {"module exchange", kSeat}},
};

// Every form the libraries send has its operation, and only those.
constexpr bool EveryFormNamed() {
  // With equal sizes and every library form found, no form lacks an operation. Entries cannot
  // outnumber forms either.
  if (kOperations.size() != ardeno::kForms.size()) return false;
  for (const auto& form : ardeno::kForms) {
    bool found = false;
    for (const auto& entry : kOperations) found = found || entry.form == form;
    if (!found) return false;
  }
  return true;
}
// Adding a form to ardeno::kForms without a matching entry in kOperations stops the build here.
static_assert(EveryFormNamed(), "a form of the libraries has no operation in the helper");

// SCSI disks (sd) take block majors 8, 65-71 and 128-135; CD-ROM units (sr) 11; SCSI generic
// nodes (sg) character major 21.
constexpr unsigned kScsiGenericMajor = 21;
constexpr unsigned kScsiCdRomMajor = 11;

}  // namespace

// The largest maxLength over all forms, or 0 if there are none. Serve uses it to bound the size of
// a request body.
uint32_t LargestPayload() {
  uint32_t largest = 0;
  for (const auto& form : ardeno::kForms) largest = std::max(largest, form.maxLength);
  return largest;
}

std::optional<Operation> OperationOf(const plat::helper::Request& request) {
  // An empty block, or one longer than the cdb array, is rejected before Matches reads any byte of
  // it.
  if (request.cdbLength == 0 || request.cdbLength > request.cdb.size()) return std::nullopt;
  // The first matching entry wins. If two forms could both accept a block, table order decides its
  // operation and tier.
  for (const auto& entry : kOperations) {
    if (Matches(entry.form, request)) return entry.operation;
  }
  return std::nullopt;
}

bool CommandAllowed(const plat::helper::Request& request) { return OperationOf(request).has_value(); }

bool IsScsiNode(mode_t mode, unsigned major) {
  // A character node counts only as SCSI generic. A block node must have an sd or sr major. FIFOs,
  // links and regular files fail both tests.
  if (S_ISCHR(mode)) return major == kScsiGenericMajor;
  if (!S_ISBLK(mode)) return false;
  return major == 8 || (major >= 65 && major <= 71) || (major >= 128 && major <= 135) || major == kScsiCdRomMajor;
}

namespace {

// sg, sd or sr and then letters and digits: the names the kernel gives SCSI nodes.
bool IsScsiNodeName(const std::string& name) {
  // Names of 3-16 bytes: sg, sd or sr followed only by lowercase letters and digits. Because
  // slashes and dots are excluded, the name stays directly in the folder. For example, "sdb1"
  // passes, while "sg" and "sda/../x" do not.
  if (name.size() < 3 || name.size() > 16) return false;
  const std::string prefix = name.substr(0, 2);
  if (prefix != "sg" && prefix != "sd" && prefix != "sr") return false;
  return std::all_of(name.begin() + 2, name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

// A small sysfs attribute file: four hexadecimal digits.
std::optional<uint16_t> ReadHex16(const std::string& file) {
  // O_NOFOLLOW refuses a link in place of the attribute, and O_NONBLOCK keeps the open from
  // waiting.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[16] = {};
  // At most 15 bytes are read into a zeroed 16-byte buffer, so the text is always terminated for
  // strtoul.
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n < 4) return std::nullopt;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 16);
  // Exactly four hex digits followed by a newline or the end are accepted. For example, "0bda\n"
  // gives 0x0BDA, while "bda\n" stops after three digits and is rejected.
  if (end != text + 4 || (*end != '\n' && *end != '\0') || value > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(value);
}

}  // namespace

bool IsDeploymentUsbNode(const std::string& sys, bool character, unsigned major, unsigned minor) {
  char top[PATH_MAX];
  char device[PATH_MAX];
  // The kernel's dev/char or dev/block link for major:minor leads to the node's device folder.
  const std::string link =
      sys + (character ? "/dev/char/" : "/dev/block/") + std::to_string(major) + ":" + std::to_string(minor);
  if (::realpath(sys.c_str(), top) == nullptr || ::realpath(link.c_str(), device) == nullptr) return false;
  const std::string root = top;
  std::string at = device;
  // The resolved device must lie strictly under the resolved sysfs root. The trailing slash keeps
  // a sibling such as "/sys2" from passing.
  if (at.compare(0, root.size() + 1, root + "/") != 0) return false;
  // The nearest folder above the node that names a USB device's identifiers.
  while (at.size() > root.size()) {
    const auto vendor = ReadHex16(at + "/idVendor");
    const auto product = ReadHex16(at + "/idProduct");
    if (vendor && product) {
      if (*vendor != deploy::Get().usbVendorId) return false;
      // The product is accepted when it appears in any family's list; the family itself does not
      // matter here.
      for (const auto& [family, ids] : deploy::Get().productIds) {
        (void)family;
        if (std::find(ids.begin(), ids.end(), *product) != ids.end()) return true;
      }
      return false;
    }
    // The current path always starts with root + "/", so rfind finds a slash and each step
    // strictly shortens it.
    at.resize(at.rfind('/'));
  }
  return false;
}

int OpenScsiNode(const std::string& path, plat::helper::Refusal& refusal, uint32_t& systemError,
                 const NodeRoots& roots) {
  using plat::helper::Refusal;
  // Refusal starts as kNode, so every early return below reports the single uninformative refusal.
  refusal = Refusal::kNode;
  systemError = 0;
  const std::string folder = roots.dev + "/";
  // The path must be the device folder followed by a bare SCSI node name.
  if (path.compare(0, folder.size(), folder) != 0 || !IsScsiNodeName(path.substr(folder.size()))) return -1;
  struct stat before {};
  // lstat reports a link as a link, which fails IsScsiNode. The node's own type and numbers feed
  // the sysfs check.
  if (::lstat(path.c_str(), &before) != 0 || !IsScsiNode(before.st_mode, major(before.st_rdev)) ||
      !IsDeploymentUsbNode(roots.sys, S_ISCHR(before.st_mode), major(before.st_rdev), minor(before.st_rdev))) {
    return -1;
  }
  // O_NOFOLLOW repeats the link refusal at open time. O_NOCTTY keeps the node from becoming a
  // controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  // Only a node that passed every check can report kOpen with its errno.
  if (fd < 0) {
    refusal = Refusal::kOpen;
    systemError = static_cast<uint32_t>(errno);
    return -1;
  }
  // The node opened is the node checked: a rename in between is caught here.
  struct stat after {};
  // Device number and file type must both equal those checked by lstat. Otherwise the descriptor
  // is closed and the refusal stays kNode.
  if (::fstat(fd, &after) != 0 || after.st_rdev != before.st_rdev ||
      (after.st_mode & S_IFMT) != (before.st_mode & S_IFMT)) {
    ::close(fd);
    return -1;
  }
  refusal = Refusal::kNone;
  return fd;
}

bool IsProductUnit(plat::Device& device) {
  // Families that share an inquiry form are asked once; an unanswered form names no product.
  std::map<std::array<unsigned char, 12>, std::optional<uint16_t>> answers;
  // Each family is tried in turn, and the first answer accepted for its family names the unit a
  // product.
  for (const auto& [type, ids] : deploy::Get().productIds) {
    (void)ids;
    const auto block = ardeno::PrivateInquiryBlock(type);
    auto found = answers.find(block);
    if (found == answers.end()) {
      std::array<uint8_t, 128> record{};
      plat::ScsiRequest request;
      std::copy(block.begin(), block.end(), request.cdb.begin());
      request.cdbLength = static_cast<uint8_t>(block.size());
      request.direction = plat::kDataIn;
      request.dataLength = ardeno::PrivateInquiryLength(type);
      request.data = record.data();
      const plat::ScsiReply reply = device.ScsiPassThrough(request);
      std::optional<uint16_t> productId;
      // The product identifier comes from the first two returned bytes, little-endian. It is read
      // only when the command completed with status 0 and at least two bytes arrived. For example,
      // 0x34, 0x12 gives 0x1234.
      if (reply.completed && reply.scsiStatus == 0 && request.dataLength - reply.residual >= 2) {
        productId = static_cast<uint16_t>(record[0] | (record[1] << 8));
      }
      // A failed inquiry is cached as no identifier, so families sharing that block do not ask
      // again.
      found = answers.emplace(block, productId).first;
    }
    if (found->second && ardeno::AcceptsProductId(type, *found->second)) return true;
  }
  return false;
}

}  // namespace zhelper
