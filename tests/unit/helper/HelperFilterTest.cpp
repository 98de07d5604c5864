// The helper's filter and service against scripted units: which requests reach a unit and which
// are refused, and how frames out of shape end the service.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "CommandTable.h"
#include "Deploy/Deployment.h"
#include "HelperFilter.h"
#include "HelperServe.h"
#include "ScriptedBackend.h"
#include "TempDir.h"

namespace {

using plat::helper::Refusal;
using plat::helper::Reply;
using plat::helper::Request;

constexpr uint16_t kOurProduct = 0x0904;  // family 4 of the built-in product table

// Copies the block, its length, the direction and the data length from a table command. Only
// data-out requests carry a payload, exactly `dataLength` bytes of 0x5A, so the filter's length
// check sees a real payload. The default path "unit" is the name `AddUnit` uses in most tests.
Request FromCommand(const ardeno::Command& c, const std::string& path = "unit") {
  Request r;
  r.cdb = c.cdb;
  r.cdbLength = c.cdbLength;
  r.direction = c.direction;
  r.dataLength = c.dataLength;
  r.path = path;
  // A recognisable non-zero fill, so the test can compare the unit's recorded `dataOut` with the
  // request's data and show the payload arrived unchanged.
  if (c.direction == plat::kDataOut) r.data.assign(c.dataLength, 0x5A);
  return r;
}

// Matches a 12-byte READ BUFFER (0x3C) block with either of two mode bytes and byte 2 zero. The
// unit script answers only these blocks with the product identifier.
bool IsPrivateInquiry(const plat::ScsiRequest& r) {
  return r.cdbLength == 12 && r.cdb[0] == 0x3C && (r.cdb[1] == 0x01 || r.cdb[1] == 0x10) && r.cdb[2] == 0;
}

// A unit that answers the private inquiry with `productId` (or not at all) and every other
// command with GOOD and 0x77 bytes.
class FilterTest : public ::testing::Test {
 protected:
  // The identity check reads product identifiers from the deployment settings, and one test
  // overrides them, so each test starts from the defaults and TearDown restores them for the tests
  // that follow.
  void SetUp() override { deploy::Override(deploy::Defaults()); }
  void TearDown() override { deploy::Override(deploy::Defaults()); }

  // Registers a scripted unit under `path` and returns its shared state, whose `commands` list
  // records every block the unit received. A negative `productId` makes the private inquiry end in
  // CHECK CONDITION with sense key 5 (ILLEGAL REQUEST), which is how a unit that refuses the
  // inquiry is modelled.
  std::shared_ptr<plat::scripted::ScriptedDeviceState> AddUnit(const std::string& path, int productId) {
    return backend.AddDevice(path, [productId](const plat::ScsiRequest& r) {
      if (IsPrivateInquiry(r)) {
        if (productId < 0) return plat::scripted::CheckCondition(5, 0x24, 0);
        auto* data = static_cast<uint8_t*>(r.data);
        // The identifier goes out little-endian in the first two bytes: 0x0904 gives data[0] =
        // 0x04 and data[1] = 0x09.
        data[0] = static_cast<uint8_t>(productId);
        data[1] = static_cast<uint8_t>(productId >> 8);
        return plat::scripted::Good();
      }
      // Every other data-in command gets its whole `dataLength` filled with 0x77. The tests check
      // this: the first reply byte is 0x77, and the 512-byte read of the power-on time comes back
      // as 512 such bytes.
      if (r.direction == plat::kDataIn) std::memset(r.data, 0x77, r.dataLength);
      return plat::scripted::Good();
    });
  }
  // Opens on the scripted backend with the same shape as the emulated helper's opener. On failure
  // it records `kOpen` and copies the system error unchanged into the reply, then returns the null
  // device.
  zhelper::Opener Opener() {
    return [this](const std::string& path, Reply& refused) -> std::unique_ptr<plat::Device> {
      uint32_t error = 0;
      auto device = backend.Open(path, {}, error);
      if (!device) {
        refused.refusal = Refusal::kOpen;
        refused.scsi.systemError = error;
      }
      return device;
    };
  }
  // The administrator's helper: every form.
  zhelper::Service Admin() { return {Opener(), zhelper::Tier::kAdministrator, {}}; }
  // The commands other than the private inquiry that reached a unit.
  static size_t Sent(const plat::scripted::ScriptedDeviceState& state) {
    // Repeats the private-inquiry test on the recorded cdb vector and leaves those blocks out.
    // That way before/after counts show only the forwarded request, even though the identity check
    // may send its own inquiry on each `Handle` call.
    size_t n = 0;
    for (const auto& c : state.commands) {
      if (!(c.cdb.size() == 12 && c.cdb[0] == 0x3C && c.cdb[2] == 0 && (c.cdb[1] == 0x01 || c.cdb[1] == 0x10))) ++n;
    }
    return n;
  }

  plat::scripted::ScriptedBackend backend;
};

TEST_F(FilterTest, TheTablesFormsAreAllowedWithTheirParametersAndNothingElse) {
  AddUnit("unit", kOurProduct);
  using namespace ardeno::cmd;
  // Byte 6 is a parameter the filter must accept with any value; unit 2 is one such value.
  ardeno::Command lockStatusOfUnit2 = kLockStatus;
  lockStatusOfUnit2.cdb[6] = 2;
  // The challenge form with byte 8 cleared, the variant the case below calls "sent by letter",
  // must pass as well.
  ardeno::Command challengeByLetter = kRandomChallenge;
  challengeByLetter.cdb[8] = 0;
  struct Case {
    const char* what;
    Request request;
    bool allowed;
  };
  // Builds a request from a command and applies one change. Each refused case differs from an
  // allowed form in a single field.
  auto edit = [](ardeno::Command c, auto change) {
    Request r = FromCommand(c);
    change(r);
    return r;
  };
  // The first six cases are allowed. Each later case changes one field of an allowed form: the
  // operation, mode, buffer id, direction, payload length, or block length.
  const Case cases[] = {
      {"write: the LED", FromCommand(kLed), true},
      {"write: the reset, its flag byte set", FromCommand(kReset), true},
      {"write: the transparent channel", FromCommand(kTransparentWrite), true},
      {"read: the firmware version", FromCommand(kFirmwareVersion), true},
      {"read: the lock status of unit 2 (a parameter byte)", FromCommand(lockStatusOfUnit2), true},
      {"read: the challenge as sent by letter", FromCommand(challengeByLetter), true},
      {"another operation (READ(10))", edit(kFirmwareVersion, [](Request& r) { r.cdb[0] = 0x28; }), false},
      {"WRITE BUFFER, a mode no form has", edit(kLed, [](Request& r) { r.cdb[1] = 0x05; }), false},
      {"WRITE BUFFER, a buffer id no form has", edit(kLed, [](Request& r) { r.cdb[2] = 0x09; }), false},
      {"READ BUFFER mode/id of a write form", edit(kLed, [](Request& r) {
         // Turns the write form into READ BUFFER with the same mode and buffer id. The data is
         // cleared because a data-in request carries none.
         r.cdb[0] = 0x3C;
         r.direction = plat::kDataIn;
         r.data.clear();
       }), false},
      {"write form sent as data-in", edit(kLed, [](Request& r) {
         r.direction = plat::kDataIn;
         r.data.clear();
       }), false},
      {"payload one byte over", edit(kLed, [](Request& r) { r.dataLength = 513; r.data.resize(513); }), false},
      {"payload one byte short", edit(kLed, [](Request& r) { r.dataLength = 511; r.data.resize(511); }), false},
      {"no data phase", edit(kLed, [](Request& r) { r.dataLength = 0; r.direction = plat::kNoData; r.data.clear(); }), false},
      {"a 12-byte block of a 16-byte form", edit(kLed, [](Request& r) { r.cdbLength = 12; }), false},
  };
  // All cases share one unit, so the loop counts forwarded commands before each case rather than
  // in total.
  const auto state = AddUnit("unit", kOurProduct);
  for (const auto& c : cases) {
    const size_t before = Sent(*state);
    // `Handle` runs the whole path synchronously: open, identity check, filter and send. The
    // administrator tier means only the command filter can refuse here.
    const Reply reply = zhelper::Handle(c.request, Admin());
    if (c.allowed) {
      EXPECT_EQ(reply.refusal, Refusal::kNone) << c.what;
      EXPECT_TRUE(reply.scsi.completed) << c.what;
      EXPECT_EQ(Sent(*state), before + 1) << c.what;
      // A data-in reply must hold exactly `dataLength` bytes from the unit's script. A data-out
      // request must have reached the unit with its 0x5A payload intact.
      if (c.request.direction == plat::kDataIn) {
        ASSERT_EQ(reply.data.size(), c.request.dataLength) << c.what;
        EXPECT_EQ(reply.data[0], 0x77) << c.what;
      } else {
        EXPECT_EQ(state->commands.back().dataOut, c.request.data) << c.what;
      }
    } else {
      // A refused request gets `kCommand`, and not even its block reaches the unit.
      EXPECT_EQ(reply.refusal, Refusal::kCommand) << c.what;
      EXPECT_EQ(Sent(*state), before) << c.what << ": nothing reached the unit";
    }
  }
}

// A block of `form` as its sender builds it: the naming bytes, the function byte, the payload
// signature where the form carries one, `length` bytes of payload.
Request FromForm(const ardeno::Form& form, uint32_t length, uint8_t bufferId = 0) {
  Request r;
  // Starts from the form's fixed naming bytes; the lines below fill the variable ones as a sender
  // would.
  r.cdb = ardeno::BlockOf(form);
  // Parameter forms take a buffer id in byte 2. The media configuration cases use it as their
  // selector, for example 0x33.
  if (form.id == ardeno::Form::Id::Parameter) r.cdb[2] = bufferId;
  if (form.id == ardeno::Form::Id::Signature) {
    // Signature forms carry the deployment's payload signature in bytes 2 to 5, in host byte
    // order. The wrong-signature case flips one bit of byte 5, inside this field.
    const uint32_t signature = deploy::Get().payloadSignature;
    std::memcpy(r.cdb.data() + 2, &signature, 4);
  }
  // A negative `function` means the form has no function byte, and byte 10 is left as `BlockOf`
  // made it.
  if (form.function >= 0) r.cdb[10] = static_cast<uint8_t>(form.function);
  r.cdbLength = form.cdbLength;
  r.direction = form.direction;
  r.dataLength = length;
  r.path = "unit";
  if (form.direction == plat::kDataOut) r.data.assign(length, 0x5A);
  return r;
}

// The blocks built outside the buffer-command layout, at the edges of their lengths and parameters.
TEST_F(FilterTest, TheFormsBuiltOutsideTheLayoutPassAtTheirLengthsAndNoFurther) {
  using namespace ardeno::form;
  // Unlike the earlier `edit`, this one takes a finished request, so it can change a block already
  // built by `FromForm`.
  auto edit = [](Request r, auto change) {
    change(r);
    return r;
  };
  struct Case {
    const char* what;
    Request request;
    bool allowed;
  };
  // Lengths are checked against what each form allows, not against one limit. Channel writes pass
  // at 1024 and 1536 bytes but fail at 1000 and 2048. A data key set passes at 20 and 512 bytes
  // but fails at 256. Configuration writes pass up to `kMaxConfLength` (64 KiB - 1) and fail one
  // byte over. Raw writes pass at 1 to 64 sectors but fail at 65 sectors or half a sector.
  const Case cases[] = {
      {"hidden block write", FromForm(kHiddenWrite, 512), true},
      {"data key set, program form (20 bytes)", FromForm(kDataKeySet, 20), true},
      {"data key set, payload form (512 bytes)", FromForm(kDataKeySet, 512), true},
      {"data key set, 256 bytes", FromForm(kDataKeySet, 256), false},
      {"data key generation", FromForm(kDataKeyGeneration, 512), true},
      {"data key generation, buffer id 3", edit(FromForm(kDataKeyGeneration, 512), [](Request& r) { r.cdb[2] = 3; }),
       false},
      {"signed function block (12 bytes)", FromForm(kForceRom, 0), true},
      {"signed function block (16 bytes)", FromForm(kHardwareReset, 0), true},
      {"function block with a wrong signature", edit(FromForm(kHardwareReset, 0), [](Request& r) { r.cdb[5] ^= 1; }),
       false},
      {"media configuration write, selector 0x33, 1 byte", FromForm(kNvramConfWrite, 1, 0x33), true},
      {"media configuration write, 64 KiB - 1", FromForm(kNvramConfWrite, kMaxConfLength, 0x01), true},
      {"media configuration write, 64 KiB", FromForm(kNvramConfWrite, kMaxConfLength + 1, 0x01), false},
      {"media configuration write, another function byte",
       edit(FromForm(kNvramConfWrite, 16, 0x01), [](Request& r) { r.cdb[10] = 0x09; }), false},
      {"raw sector write, 64 sectors", FromForm(kRawWrite, kMaxRawLength), true},
      {"raw sector read, 1 sector", FromForm(kRawRead, kSector), true},
      {"raw sector write, 65 sectors", FromForm(kRawWrite, kMaxRawLength + kSector), false},
      {"raw sector write, half a sector", FromForm(kRawWrite, kSector / 2), false},
      {"sector write of area 7", FromForm(kAreaWrite, kSector, 7), true},
      {"sector write of the first area", FromForm(kSectorWrite, kSector), true},
      {"sector write, two sectors", FromForm(kSectorWrite, 2 * kSector), false},
      {"fingerprint channel write, 1024 bytes", FromForm(kChannelWrite, 1024), true},
      {"fingerprint channel write, 1536 bytes", FromForm(kChannelWrite, 1536), true},
      {"fingerprint channel write, 2048 bytes", FromForm(kChannelWrite, 2048), false},
      {"fingerprint channel write, 1000 bytes", FromForm(kChannelWrite, 1000), false},
      {"module software state", FromForm(kSoftwareState, 512), true},
      {"all units block", FromForm(kAllUnits, 512), true},
      {"vendor mode, a buffer id no form fixes and no function byte",
       edit(FromForm(kAreaWrite, kSector, 0x40), [](Request& r) { r.cdb[10] = 0; }), false},
  };
  const auto state = AddUnit("unit", kOurProduct);
  for (const auto& c : cases) {
    const size_t before = Sent(*state);
    const Reply reply = zhelper::Handle(c.request, Admin());
    // A refused block must not reach the unit at all, so the count rises by exactly one or zero.
    EXPECT_EQ(reply.refusal, c.allowed ? Refusal::kNone : Refusal::kCommand) << c.what;
    EXPECT_EQ(Sent(*state), before + (c.allowed ? 1 : 0)) << c.what;
  }
  // `LargestPayload` equals the configuration form's maximum. The serve test adds 512 to it to
  // build a frame larger than any request.
  EXPECT_EQ(zhelper::LargestPayload(), kMaxConfLength) << "the media configuration's transfers are the largest";
}

TEST_F(FilterTest, OnlyUnitsOfTheProductTableAreServed) {
  struct Case {
    const char* what;
    int productId;  // -1: the unit does not answer the private inquiry
    bool served;
  };
  // Family 64's first default identifier shows that the check reads every family of the
  // deployment's table, not only family 4.
  const Case cases[] = {
      {"a product of family 4", kOurProduct, true},
      {"a product of the long-inquiry families", deploy::Defaults().productIds.at(64).front(), true},
      {"an identifier no family lists", 0x1234, false},
      {"a unit that refuses the private inquiry", -1, false},
  };
  // Each case gets its own path (unit0 to unit3), so scripts never mix. The third case, which
  // lists 0x1234, is therefore "unit2" below.
  int n = 0;
  for (const auto& c : cases) {
    const std::string path = "unit" + std::to_string(n++);
    const auto state = AddUnit(path, c.productId);
    // A served unit receives exactly the LED block. A unit refused with `kIdentity` receives none,
    // apart from the inquiry, which `Sent` does not count.
    const Reply reply = zhelper::Handle(FromCommand(ardeno::cmd::kLed, path), Admin());
    EXPECT_EQ(reply.refusal, c.served ? Refusal::kNone : Refusal::kIdentity) << c.what;
    EXPECT_EQ(Sent(*state), c.served ? 1u : 0u) << c.what;
  }
  // A deployment that lists the identifier makes the unit ours.
  deploy::Settings settings = deploy::Defaults();
  // Adding 0x1234 to family 4 in a copy of the defaults and installing it makes the same "unit2"
  // that was refused above get served. This shows the table is read again on each request.
  settings.productIds[4].push_back(0x1234);
  deploy::Override(settings);
  EXPECT_EQ(zhelper::Handle(FromCommand(ardeno::cmd::kLed, "unit2"), Admin()).refusal, Refusal::kNone);

  // Opening "gone" fails with system error 2. The reply must carry that number through unchanged,
  // with `kOpen`.
  backend.FailOpen("gone", 2);
  const Reply gone = zhelper::Handle(FromCommand(ardeno::cmd::kLed, "gone"), Admin());
  EXPECT_EQ(gone.refusal, Refusal::kOpen);
  EXPECT_EQ(gone.scsi.systemError, 2u);
}

// The seat's helper leaves the destructive and manufacturing operations to the administrator's,
// sends the rest, and journals every request with its operation, node and outcome, never a payload.
TEST_F(FilterTest, TheSeatsHelperLeavesTheAdministratorsOperationsAndJournalsEachRequest) {
  const auto state = AddUnit("unit", kOurProduct);
  // The seat's service is given a journal callback that collects every entry; `Admin()` passes
  // none.
  std::vector<zhelper::JournalEntry> journal;
  const zhelper::Service seat{Opener(), zhelper::Tier::kSeat,
                              [&journal](const zhelper::JournalEntry& e) { journal.push_back(e); }};
  using namespace ardeno;
  struct Case {
    const char* what;
    Request request;
    Refusal seat;
    const char* operation;
  };
  ardeno::Command hidden;
  hidden.cdb = ardeno::BlockOf(form::kHiddenWrite);
  hidden.direction = plat::kDataOut;
  hidden.dataLength = kPayload;
  // A raw write built by hand: the form's block with function byte 0x49, a 12-byte block and a
  // 512-byte payload, the same shape the raw-sector cases above accept.
  ardeno::Command rawWrite;
  rawWrite.cdb = ardeno::BlockOf(form::kRawWrite);
  rawWrite.cdb[10] = 0x49;
  rawWrite.cdbLength = 12;
  rawWrite.direction = plat::kDataOut;
  rawWrite.dataLength = 512;
  // Four operations go through for the seat and six are left to the administrator. The last case
  // is no form at all and is refused as a command, journalled as "unknown".
  const Case cases[] = {
      {"the unit switch", FromCommand(cmd::kSwitchDisk), Refusal::kNone, "switch units"},
      {"the password change", FromCommand(cmd::kChangePassword), Refusal::kNone, "change password"},
      {"the hidden block", FromCommand(hidden), Refusal::kNone, "write hidden block"},
      {"the module channel", FromCommand(cmd::kTransparentWrite), Refusal::kNone, "module exchange"},
      {"the password reset", FromCommand(cmd::kResetPassword), Refusal::kAdministrator, "reset password"},
      {"the serial number", FromCommand(cmd::kPsnWrite), Refusal::kAdministrator, "write serial number"},
      {"the USB identity", FromCommand(cmd::kBaseInfoWrite), Refusal::kAdministrator, "write USB identity"},
      {"the factory reset", FromCommand(cmd::kReset), Refusal::kAdministrator, "reset disk"},
      {"the partition table", FromCommand(cmd::kAllPartitionsWrite), Refusal::kAdministrator, "write partition table"},
      {"raw sectors", FromCommand(rawWrite), Refusal::kAdministrator, "write sectors"},
      {"not a form", [] {
         Request r = FromCommand(cmd::kLed);
         // Mode 0x05 is the WRITE BUFFER mode that the first test shows no form has.
         r.cdb[1] = 0x05;
         return r;
       }(), Refusal::kCommand, "unknown"},
  };
  for (const auto& c : cases) {
    // Each `Handle` call must leave exactly one journal entry, refused or not, so the journal is
    // emptied before each case.
    journal.clear();
    const size_t before = Sent(*state);
    EXPECT_EQ(zhelper::Handle(c.request, seat).refusal, c.seat) << c.what;
    EXPECT_EQ(Sent(*state), before + (c.seat == Refusal::kNone ? 1 : 0)) << c.what;
    ASSERT_EQ(journal.size(), 1u) << c.what;
    EXPECT_EQ(journal[0].operation, c.operation) << c.what;
    EXPECT_EQ(journal[0].device, "unit") << c.what;
    EXPECT_EQ(journal[0].outcome, c.seat) << c.what;
    // The same request goes through the administrator's helper. This shows the seat's refusal
    // comes from the tier, not from the form's shape.
    if (c.seat == Refusal::kAdministrator) {
      EXPECT_EQ(zhelper::Handle(c.request, Admin()).refusal, Refusal::kNone) << c.what << " (administrator)";
    }
  }
}

// Character nodes pass only with major 21, the Linux SCSI generic major. Block nodes pass with
// majors in the SCSI disk and CD-ROM ranges. The edges are tested on both sides: 65 and 71 pass
// while 64 and 72 fail, 128 and 135 pass while 136 fails. Regular files and folders fail whatever
// their major.
TEST(HelperNodes, OnlyScsiGenericAndScsiBlockNodes) {
  struct Case {
    mode_t mode;
    unsigned major;
    bool scsi;
  };
  const Case cases[] = {
      {S_IFCHR, 21, true},  {S_IFBLK, 8, true},    {S_IFBLK, 65, true},  {S_IFBLK, 71, true},
      {S_IFBLK, 128, true}, {S_IFBLK, 135, true},  {S_IFBLK, 11, true},  {S_IFBLK, 7, false},
      {S_IFBLK, 259, false}, {S_IFBLK, 64, false}, {S_IFBLK, 72, false}, {S_IFBLK, 136, false},
      {S_IFCHR, 8, false},  {S_IFCHR, 1, false},   {S_IFREG, 8, false},  {S_IFDIR, 21, false},
  };
  for (const auto& c : cases) {
    // The mode is printed in octal so the file-type bits read as in the system headers.
    EXPECT_EQ(zhelper::IsScsiNode(c.mode, c.major), c.scsi) << std::oct << c.mode << std::dec << " major " << c.major;
  }
}

// A device folder and a device tree of its own: nodes made with mknod (the test runs as root, or
// skips), each linked from the tree's dev/ folder to a USB device folder with its identifiers.
class HelperNodeTest : public ::testing::Test {
 protected:
  // Builds the dev and sys/dev/{block,char} folders inside the temporary directory. It then probes
  // mknod once; when that fails for lack of rights, the whole test is skipped instead of failing
  // in `AddNode`.
  void SetUp() override {
    deploy::Override(deploy::Defaults());
    std::filesystem::create_directories(dir / "dev");
    std::filesystem::create_directories(dir / "sys/dev/block");
    std::filesystem::create_directories(dir / "sys/dev/char");
    if (::mknod((dir / "dev/probe").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod needs root";
  }
  void TearDown() override { deploy::Override(deploy::Defaults()); }
  // A node `name` (block, or character when `character`) of a USB device with these identifiers.
  void AddNode(const std::string& name, bool character, unsigned major, unsigned minor, uint16_t vendor,
               uint16_t product) {
    // Makes a real device node with the given numbers, then a fake sysfs entry for it. The USB
    // device folder holds `idVendor`/`idProduct`, and sys/dev/<block|char>/MAJOR:MINOR links to a
    // folder deep under it, as sysfs lays it out.
    ASSERT_EQ(::mknod((dir / "dev" / name).c_str(), (character ? S_IFCHR : S_IFBLK) | 0600, makedev(major, minor)), 0);
    const auto usb = dir / "sys/devices/usb1" / name;
    const auto node = usb / "1-1:1.0/host0/target0:0:0/0:0:0:0/block" / name;
    std::filesystem::create_directories(node);
    // Four hex digits, a newline and the NUL need 6 bytes; vendor 0x0904 is written as "0904\n".
    char text[8];
    std::snprintf(text, sizeof text, "%04x\n", vendor);
    std::ofstream(usb / "idVendor") << text;
    std::snprintf(text, sizeof text, "%04x\n", product);
    std::ofstream(usb / "idProduct") << text;
    std::filesystem::create_symlink(
        node, dir / "sys/dev" / (character ? "char" : "block") / (std::to_string(major) + ":" + std::to_string(minor)));
  }
  // Points the node checks at the temporary dev and sys folders instead of the machine's own.
  zhelper::NodeRoots Roots() const { return {(dir / "dev").string(), (dir / "sys").string()}; }

  testsupport::TempDir dir;
};

TEST_F(HelperNodeTest, OnlySgSdSrNodesOfTheDeploymentsUsbDevicesAreOpenedAndEveryOtherPathGetsOneRefusal) {
  const uint16_t vendor = deploy::Get().usbVendorId;
  // Majors and minors no device of this machine has: an accepted node reaches open() and fails there.
  AddNode("sdzz", false, 135, 250, vendor, kOurProduct);
  AddNode("sg250", true, 21, 250, vendor, kOurProduct);
  // The same product under vendor + 1, so only the vendor test can refuse it; this node is reused
  // by the deployment switch at the end.
  AddNode("sdzy", false, 135, 251, static_cast<uint16_t>(vendor + 1), kOurProduct);
  AddNode("sdzx", false, 135, 252, vendor, 0x1234);
  AddNode("srzz", false, 7, 250, vendor, kOurProduct);  // a loop device's major under a SCSI name
  AddNode("zz0", false, 135, 253, vendor, kOurProduct);
  std::ofstream(dir / "dev/sdfile") << "x";
  std::filesystem::create_symlink(dir / "dev/sdzz", dir / "dev/sdlink");
  std::filesystem::create_symlink(dir / "dev/sdzz", dir / "outside");
  struct Case {
    const char* what;
    std::string path;
    bool accepted;
  };
  const std::string dev = (dir / "dev").string();
  const Case cases[] = {
      {"a disk node of the deployment's device", dev + "/sdzz", true},
      {"a generic node of the deployment's device", dev + "/sg250", true},
      {"a disk of another vendor", dev + "/sdzy", false},
      {"a disk whose product the table does not list", dev + "/sdzx", false},
      {"a node that is no SCSI node", dev + "/srzz", false},
      {"another name", dev + "/zz0", false},
      {"a file", dev + "/sdfile", false},
      {"a link in the device folder", dev + "/sdlink", false},
      {"a link outside it", (dir / "outside").string(), false},
      {"a missing node", dev + "/sdq", false},
      {"a path that climbs out", dev + "/../outside", false},
      {"the real null device", "/dev/null", false},
      {"nothing", "", false},
  };
  for (const auto& c : cases) {
    Refusal refusal = Refusal::kNone;
    uint32_t error = 0;
    // Returns a descriptor, or -1 with the refusal and system error filled in.
    const int fd = zhelper::OpenScsiNode(c.path, refusal, error, Roots());
    if (fd >= 0) ::close(fd);
    // An accepted node may still fail in `open()` on these made-up device numbers. So acceptance
    // only means the refusal is not `kNode`.
    if (c.accepted) {
      EXPECT_NE(refusal, Refusal::kNode) << c.what;
    } else {
      // Every rejected path gets the same refusal, -1 and error 0, whether the node is missing, a
      // link, a file or out of the folder.
      EXPECT_EQ(fd, -1) << c.what;
      EXPECT_EQ(refusal, Refusal::kNode) << c.what;
      EXPECT_EQ(error, 0u) << c.what << ": the refusal tells nothing more";
    }
  }
  // A deployment of that other vendor takes its disk and no longer ours.
  deploy::Settings other = deploy::Defaults();
  // Switching the deployment's vendor to vendor + 1 moves acceptance from sdzz (135:250) to sdzy
  // (135:251).
  other.usbVendorId = static_cast<uint16_t>(vendor + 1);
  deploy::Override(other);
  EXPECT_TRUE(zhelper::IsDeploymentUsbNode(Roots().sys, false, 135, 251));
  EXPECT_FALSE(zhelper::IsDeploymentUsbNode(Roots().sys, false, 135, 250));
}

// Frames through the service: every request answered in order, a frame out of shape answered once
// and the service ended.
class ServeTest : public FilterTest {
 protected:
  // Feeds `input` to `Serve` through a read callback that returns up to `size` bytes and 0 once
  // the input is used up. Every written frame is appended to `output`, and writing always
  // succeeds. The return value is `Serve`'s: 0 when the input ends cleanly, 2 after a frame out of
  // shape.
  int Run(const std::vector<uint8_t>& input) {
    size_t at = 0;
    output.clear();
    return zhelper::Serve(
        [&](uint8_t* buffer, size_t size) -> long {
          // `at` never passes `input.size()`, so the subtraction cannot wrap.
          const size_t n = std::min(size, input.size() - at);
          if (n != 0) std::memcpy(buffer, input.data() + at, n);
          at += n;
          return static_cast<long>(n);
        },
        [&](const std::vector<uint8_t>& bytes) {
          output.insert(output.end(), bytes.begin(), bytes.end());
          return true;
        },
        Admin());
  }
  // Reads `output` back frame by frame with the same kind of reader, allowing frames up to 1 MiB.
  // It stops at the first status other than a whole frame, which includes the clean end of the
  // output.
  std::vector<Reply> Replies() const {
    std::vector<Reply> replies;
    size_t at = 0;
    std::vector<uint8_t> body;
    auto read = [&](uint8_t* buffer, size_t size) -> long {
      const size_t n = std::min(size, output.size() - at);
      if (n != 0) std::memcpy(buffer, output.data() + at, n);
      at += n;
      return static_cast<long>(n);
    };
    while (plat::helper::ReadFrame(read, 1 << 20, body) == plat::helper::FrameStatus::kFrame) {
      Reply reply;
      EXPECT_TRUE(plat::helper::DecodeReply(body.data(), body.size(), 512, reply));
      replies.push_back(reply);
    }
    return replies;
  }
  // A request body wrapped in its frame, exactly as a client writes it to the helper.
  static std::vector<uint8_t> Framed(const Request& r) { return plat::helper::Frame(plat::helper::EncodeRequest(r)); }
  static void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

  std::vector<uint8_t> output;
};

TEST_F(ServeTest, RequestsAreAnsweredInOrderUntilTheInputEnds) {
  const auto state = AddUnit("unit", kOurProduct);
  std::vector<uint8_t> input;
  Append(input, Framed(FromCommand(ardeno::cmd::kLed)));
  Append(input, Framed(FromCommand(ardeno::cmd::kPowerOnTime)));
  // No unit is named "unknown", so its open fails. It still gets its own `kOpen` reply in order,
  // and the service goes on.
  Append(input, Framed(FromCommand(ardeno::cmd::kLed, "unknown")));
  EXPECT_EQ(Run(input), 0);
  const auto replies = Replies();
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(replies[0].refusal, Refusal::kNone);
  // The LED block is data-out, so its reply carries no data. The power-on time is data-in and
  // returns the script's 512 bytes.
  EXPECT_TRUE(replies[0].data.empty());
  EXPECT_EQ(replies[1].refusal, Refusal::kNone);
  EXPECT_EQ(replies[1].data, std::vector<uint8_t>(512, 0x77));
  EXPECT_EQ(replies[2].refusal, Refusal::kOpen);
  EXPECT_EQ(Sent(*state), 2u);
}

TEST_F(ServeTest, AFrameOutOfShapeIsAnsweredOnceAndEndsTheService) {
  const auto state = AddUnit("unit", kOurProduct);
  const auto good = Framed(FromCommand(ardeno::cmd::kLed));
  Request oversize = FromCommand(ardeno::cmd::kLed);
  // A payload 512 bytes over the largest any form takes, so the frame is longer than any request
  // the service accepts.
  oversize.dataLength = zhelper::LargestPayload() + 512;
  oversize.data.assign(oversize.dataLength, 1);
  // A bare length prefix announcing about 2 GiB, with no body behind it.
  std::vector<uint8_t> announcesTooMuch = {0xFF, 0xFF, 0xFF, 0x7F};
  std::vector<uint8_t> badVersion = good;
  // Byte 4 of the framed good request is set to 9, which the case below calls an unknown version.
  badVersion[4] = 9;
  struct Case {
    const char* what;
    std::vector<uint8_t> bad;
    bool last;  // the stream ends with it
  };
  // The first two cases end the stream in the middle of a frame. The other three are followed by a
  // good frame that must never be answered.
  const Case cases[] = {
      {"the length cut short", {0x10, 0x00}, true},
      {"the body cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), true},
      {"a frame longer than any request", Framed(oversize), false},
      {"a length of 2 GiB", announcesTooMuch, false},
      {"an unknown version", badVersion, false},
  };
  for (const auto& c : cases) {
    // Every input starts with one good frame, which must be answered with `kNone` and reach the
    // unit before the bad frame.
    std::vector<uint8_t> input = good;
    Append(input, c.bad);
    if (!c.last) Append(input, good);  // never read: the framing is lost
    const size_t before = Sent(*state);
    EXPECT_EQ(Run(input), 2) << c.what;
    const auto replies = Replies();
    // Exactly two replies: the good one and one `kBadFrame`. No reply is given to anything behind
    // the bad frame.
    ASSERT_EQ(replies.size(), 2u) << c.what;
    EXPECT_EQ(replies[0].refusal, Refusal::kNone) << c.what;
    EXPECT_EQ(replies[1].refusal, Refusal::kBadFrame) << c.what;
    EXPECT_EQ(Sent(*state), before + 1) << c.what;
  }
}

TEST(HelperFrames, RequestsOutOfShapeAreNotDecoded) {
  // The round trip first shows that an intact body decodes to the same path, block and data.
  Request r = FromCommand(ardeno::cmd::kLed, "/dev/sg1");
  const auto body = plat::helper::EncodeRequest(r);
  Request decoded;
  ASSERT_TRUE(plat::helper::DecodeRequest(body.data(), body.size(), 512, decoded));
  EXPECT_EQ(decoded.path, "/dev/sg1");
  EXPECT_EQ(decoded.cdb, r.cdb);
  EXPECT_EQ(decoded.data, r.data);
  struct Case {
    const char* what;
    size_t at;  // byte changed (SIZE_MAX: the body shortened by one)
    uint8_t value;
  };
  // The offsets follow the encoder's layout as this test uses it. Byte 1 is the block length (0
  // and 17 fall outside), byte 2 the direction and byte 3 the path length. Room for a 16-byte
  // block begins at 12, so the path begins at 28 and byte 30 is its third character.
  const Case cases[] = {
      {"block length 0", 1, 0},      {"block length 17", 1, 17},        {"direction 3", 2, 3},
      {"path length 0", 3, 0},       {"path longer than the body", 3, 200}, {"data length over the limit", 5, 0x10},
      {"a NUL in the path", 28 + 2, 0}, {"cut by one byte", SIZE_MAX, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = body;
    // `SIZE_MAX` marks the case that shortens the body by one byte instead of changing one.
    if (c.at == SIZE_MAX) {
      bad.pop_back();
    } else {
      bad[c.at] = c.value;
    }
    EXPECT_FALSE(plat::helper::DecodeRequest(bad.data(), bad.size(), 512, decoded)) << c.what;
  }
  // A 12-byte block with a stray byte behind it.
  Request shortBlock = r;
  // With a 12-byte block, the four spare bytes of the 16-byte room must stay zero. Setting byte
  // 24, the first one after the block, makes the decode fail.
  shortBlock.cdbLength = 12;
  auto stray = plat::helper::EncodeRequest(shortBlock);
  EXPECT_TRUE(plat::helper::DecodeRequest(stray.data(), stray.size(), 512, decoded));
  stray[12 + 12] = 1;
  EXPECT_FALSE(plat::helper::DecodeRequest(stray.data(), stray.size(), 512, decoded));
}

}  // namespace
