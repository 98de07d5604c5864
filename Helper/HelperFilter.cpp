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
  const auto& cdb = request.cdb;
  if (cdb[0] != form.operation || cdb[1] != form.mode || request.cdbLength != form.cdbLength ||
      request.direction != form.direction) {
    return false;
  }
  if (request.dataLength < form.minLength || request.dataLength > form.maxLength ||
      (request.dataLength - form.minLength) % form.lengthStep != 0) {
    return false;
  }
  if (form.function >= 0 && (request.cdbLength <= 10 || cdb[10] != form.function)) return false;
  switch (form.id) {
    case ardeno::Form::Id::Fixed:
      return cdb[2] == form.bufferId;
    case ardeno::Form::Id::Parameter:
      return true;
    case ardeno::Form::Id::Signature:
      return request.cdbLength >= 6 && ardeno::LoadLittle32(cdb.data() + 2) == deploy::Get().payloadSignature;
  }
  return false;
}

// SCSI disks (sd) take block majors 8, 65-71 and 128-135; CD-ROM units (sr) 11; SCSI generic
// nodes (sg) character major 21.
constexpr unsigned kScsiGenericMajor = 21;
constexpr unsigned kScsiCdRomMajor = 11;

}  // namespace

uint32_t LargestPayload() {
  uint32_t largest = 0;
  for (const auto& form : ardeno::kForms) largest = std::max(largest, form.maxLength);
  return largest;
}

bool CommandAllowed(const plat::helper::Request& request) {
  if (request.cdbLength == 0 || request.cdbLength > request.cdb.size()) return false;
  return std::any_of(ardeno::kForms.begin(), ardeno::kForms.end(),
                     [&](const ardeno::Form& form) { return Matches(form, request); });
}

bool IsScsiNode(mode_t mode, unsigned major) {
  if (S_ISCHR(mode)) return major == kScsiGenericMajor;
  if (!S_ISBLK(mode)) return false;
  return major == 8 || (major >= 65 && major <= 71) || (major >= 128 && major <= 135) || major == kScsiCdRomMajor;
}

int OpenScsiNode(const std::string& path, plat::helper::Refusal& refusal, uint32_t& systemError,
                 std::string& resolved) {
  using plat::helper::Refusal;
  refusal = Refusal::kNode;
  systemError = 0;
  char real[PATH_MAX];
  if (path.empty() || ::realpath(path.c_str(), real) == nullptr) {
    systemError = static_cast<uint32_t>(errno);
    return -1;
  }
  resolved = real;
  struct stat before {};
  if (::stat(real, &before) != 0 || !IsScsiNode(before.st_mode, major(before.st_rdev))) return -1;
  const int fd = ::open(real, O_RDWR | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    refusal = Refusal::kOpen;
    systemError = static_cast<uint32_t>(errno);
    return -1;
  }
  // The node opened is the node checked: a rename in between is caught here.
  struct stat after {};
  if (::fstat(fd, &after) != 0 || !IsScsiNode(after.st_mode, major(after.st_rdev)) ||
      after.st_rdev != before.st_rdev || (after.st_mode & S_IFMT) != (before.st_mode & S_IFMT)) {
    ::close(fd);
    return -1;
  }
  refusal = Refusal::kNone;
  return fd;
}

bool IsProductUnit(plat::Device& device) {
  // Families that share an inquiry form are asked once; an unanswered form names no product.
  std::map<std::array<unsigned char, 12>, std::optional<uint16_t>> answers;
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
      if (reply.completed && reply.scsiStatus == 0 && request.dataLength - reply.residual >= 2) {
        productId = static_cast<uint16_t>(record[0] | (record[1] << 8));
      }
      found = answers.emplace(block, productId).first;
    }
    if (found->second && ardeno::AcceptsProductId(type, *found->second)) return true;
  }
  return false;
}

}  // namespace zhelper
