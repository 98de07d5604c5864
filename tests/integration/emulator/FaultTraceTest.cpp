// Every kind of injected fault, and the wire trace with its masked secrets.
#include "HostSide.h"

namespace hostside {
namespace {

// Defaults hit the first matching command once, with no skip and a rate of 1.
emu::FaultRule Rule(emu::FaultType type, const std::string& command, uint32_t times = 1, uint32_t skip = 0,
                    double rate = 1.0) {
  emu::FaultRule r;
  r.type = type;
  r.command = command;
  r.times = times;
  r.skip = skip;
  r.rate = rate;
  return r;
}

class FaultTraceTest : public EmulatorTest {
 protected:
  void SetUp() override {
    EmulatorTest::SetUp();
    cd_ = OpenUnit(emu::kUnitCdRom);
  }
  // Sent in clear; fault rules name it "device-id".
  Reply DeviceId() { return In(*cd_, BufferBlock(0x3C, 0x08, 0x01)); }
  // The module switched to the host, and one 9-byte request written.
  void Ask(uint8_t cmd) {
    // Switches the module to the host before every request, so each call starts from a connected
    // module.
    Block sw = BufferBlock(0x3B, 0x03, 0x05);
    sw[8] = 0;
    Bytes on(512, 0);
    on[0] = 0xAA;
    on[1] = 0x55;
    ASSERT_TRUE(OutEnc(*cd_, sw, on).Good());
    Block w = BufferBlock(0x3B, 0x02, 0x05);
    w[8] = 0;
    w[13] = 1;
    const Bytes packet = Packet(cmd, 0, {});
    Bytes block(512, 0);
    // The packet is short, so the length is only in byte 1; byte 3 asks for 21 bytes of answer for
    // 0x01 and 9 for any other command.
    block[1] = static_cast<uint8_t>(packet.size());
    block[3] = cmd == 0x01 ? 21 : 9;
    std::copy(packet.begin(), packet.end(), block.begin() + 4);
    Encrypt(block);
    ASSERT_TRUE(Out(*cd_, w, block).Good());
  }
  Bytes ReadBlock() {
    Block r = BufferBlock(0x3C, 0x01, 0x05);
    r[8] = 0;
    r[13] = 1;
    return In(*cd_, r).data;
  }
  static bool Marker(const Bytes& b) { return b[0] == 0 && b[1] == 0xD0 && b[2] == 0 && b[3] == 1; }
  // The first block that is not the "no answer yet" marker, within 50 reads.
  Bytes Answered() {
    Bytes a = ReadBlock();
    // At most 51 reads; if the module still has not answered, the marker block is returned and the
    // callers check for it.
    for (int i = 0; i < 50 && Marker(a); ++i) a = ReadBlock();
    return a;
  }
  // The module's answer to GetModuleStatus (21 bytes) carries a right CRC.
  static bool CrcOk(const Bytes& a) { return Crc16(a.data(), 19) == (a[19] << 8 | a[20]); }
  std::unique_ptr<plat::Device> cd_;
};

TEST_F(FaultTraceTest, TransferFailureAndCheckConditionHitOnlyTheirCommandAndCount) {
  disk_->Faults().Add(Rule(emu::FaultType::kTransferFailure, "device-id"));
  disk_->Faults().Add(Rule(emu::FaultType::kCheckCondition, "fw-version", 2));
  Reply failed = DeviceId();
  // The transfer itself fails with an I/O error, so no status comes back.
  EXPECT_FALSE(failed.reply.completed);
  EXPECT_EQ(failed.reply.systemError, plat::kErrIo);
  EXPECT_TRUE(DeviceId().Good()) << "once";
  for (int i = 0; i < 2; ++i) {
    Reply r = In(*cd_, BufferBlock(0x3C, 0x01, 0x01));
    EXPECT_TRUE(r.Check());
    // Hardware error, internal target failure (04/44/00), for both hits of the two-time rule.
    EXPECT_EQ(r.Sense(), 0x044400u);
  }
  EXPECT_TRUE(In(*cd_, BufferBlock(0x3C, 0x01, 0x01)).Good());
  // Used-up rules are removed.
  EXPECT_TRUE(disk_->Faults().Rules().empty());
  // A refused write is not carried out.
  disk_->Faults().Add(Rule(emu::FaultType::kCheckCondition, "login"));
  EXPECT_TRUE(Login(*cd_, deploy::Get().factoryPassword).Check());
  EXPECT_FALSE(disk_->SessionState().loggedIn[0]);
}

TEST_F(FaultTraceTest, ARateHitsAboutThatShareOfCommands) {
  // A fixed seed makes the 25% draw repeat; about 100 of 400 are expected, and 61 to 139 pass.
  disk_->Faults().Seed(42);
  // Times 0 with "*" keeps the rule hitting across all 400 commands.
  disk_->Faults().Add(Rule(emu::FaultType::kTransferFailure, "*", 0, 0, 0.25));
  int failed = 0;
  for (int i = 0; i < 400; ++i) failed += DeviceId().reply.completed ? 0 : 1;
  EXPECT_GT(failed, 60);
  EXPECT_LT(failed, 140);
}

TEST_F(FaultTraceTest, MissingSignatureIsLeftOutOfTheAnswerBeforeItIsEnciphered) {
  disk_->Faults().Add(Rule(emu::FaultType::kNoSignature, "psn-read"));
  Reply r = InDec(*cd_, BufferBlock(0x3C, 0x03, 0x01));
  ASSERT_TRUE(r.Good());
  EXPECT_FALSE(r.HasSignature());
  // Byte 0 still reads 20, so only the signature is dropped.
  EXPECT_EQ(r.data[0], 20) << "the rest of the answer is intact";
  EXPECT_TRUE(InDec(*cd_, BufferBlock(0x3C, 0x03, 0x01)).HasSignature());
}

TEST_F(FaultTraceTest, ModuleFaultsBadCrcSilentAndSlow) {
  // A bad CRC on the next answer, armed by a rule on the transparent read.
  disk_->Faults().Add(Rule(emu::FaultType::kBadCrc, "transparent-read"));
  Ask(0x01);
  Bytes a = Answered();
  ASSERT_FALSE(Marker(a));
  // The rule corrupts only the CRC of the answer that follows; the next one is whole.
  EXPECT_FALSE(CrcOk(a));
  Ask(0x01);
  a = Answered();
  EXPECT_TRUE(CrcOk(a));

  // Slow: each answer is held back for three reads.
  emu::FingerprintFaults f;
  f.slowPolls = 3;
  disk_->Module().SetFaults(f);
  Ask(0x01);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Marker(ReadBlock())) << "read " << i;
  EXPECT_TRUE(CrcOk(ReadBlock()));

  // Silent: the module takes the request and never answers.
  f = {};
  f.neverAnswers = true;
  disk_->Module().SetFaults(f);
  Ask(0x01);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Marker(ReadBlock()));
}

TEST_F(FaultTraceTest, ModuleRulesHitTheRequestTheirCommandCarriesOnce) {
  // Refused: answered with the failure status, then the next request is answered as usual.
  disk_->Faults().Add(Rule(emu::FaultType::kModuleRefuse, "transparent-write"));
  Ask(0x01);
  Bytes a = Answered();
  ASSERT_FALSE(Marker(a));
  EXPECT_EQ(a[5], emu::kStatusFailed);
  Ask(0x01);
  a = Answered();
  // The refusal is spent on one request; the next one succeeds with a valid CRC.
  EXPECT_EQ(a[5], emu::kStatusOk);
  EXPECT_TRUE(CrcOk(a));

  // Slow: only the next answer is held back, for five reads.
  disk_->Faults().Add(Rule(emu::FaultType::kModuleSlow, "transparent-write"));
  Ask(0x01);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Marker(ReadBlock())) << "read " << i;
  EXPECT_TRUE(CrcOk(ReadBlock()));
  Ask(0x01);
  // The slow rule held back only one answer; this one comes on the first read.
  EXPECT_FALSE(Marker(ReadBlock()));

  // Silent: that request is never answered; the next one is.
  disk_->Faults().Add(Rule(emu::FaultType::kModuleSilent, "transparent-write"));
  Ask(0x01);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(Marker(ReadBlock()));
  Ask(0x01);
  a = Answered();
  EXPECT_TRUE(CrcOk(a));
  // The silent rule's pending flag is cleared once it has swallowed its request.
  EXPECT_EQ(disk_->Module().Faults().swallowNext, false);
}

TEST_F(FaultTraceTest, UnplugNowOrAfterNCommands) {
  EventLog events(Backend());
  // Skip 3 lets three commands through and unplugs on the fourth.
  disk_->Faults().Add(Rule(emu::FaultType::kUnplug, "*", 1, 3));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(DeviceId().Good()) << i;
  Reply last = DeviceId();
  EXPECT_FALSE(last.reply.completed);
  EXPECT_EQ(last.reply.systemError, emu::kErrDeviceGone);
  EXPECT_FALSE(host_->IsPlugged(1));
  ASSERT_TRUE(host_->WaitIdle());
  // Only bit 2, drive C, is left once the disk's drives are gone; two events are logged.
  EXPECT_EQ(Backend().LogicalDrives(), 1u << ('C' - 'A'));
  EXPECT_EQ(events.Take().size(), 2u);

  // Plugged again: a new power-on, logins forgotten. Then pulled at once.
  host_->Plug(1);
  ASSERT_TRUE(host_->WaitIdle());
  auto cd = OpenUnit(emu::kUnitCdRom);
  ASSERT_TRUE(Login(*cd, deploy::Get().factoryPassword).Good());
  host_->Unplug(1);
  // A handle opened before the unplug fails with device gone, not an I/O error.
  EXPECT_EQ(In(*cd, BufferBlock(0x3C, 0x08, 0x01)).reply.systemError, emu::kErrDeviceGone);
  host_->Plug(1);
  ASSERT_TRUE(host_->WaitIdle());
  EXPECT_FALSE(disk_->SessionState().loggedIn[0]);
}

TEST_F(FaultTraceTest, TraceHasOneLinePerCommandAndNoSecrets) {
  host_->Trace()->Clear();
  const std::string password = "Zq9-very-private";
  // Admin, the factory password and the new password in a 96-byte payload; Login accepts the new
  // password afterwards.
  ASSERT_TRUE(OutEnc(*cd_, BufferBlock(0x3B, 0x06, 0x03),
                     Payload(Concat({Field("admin"), Field(deploy::Get().factoryPassword), Field(password)}), 96))
                  .Good());
  EXPECT_FALSE(Login(*cd_, "wrong-" + password).Good());
  ASSERT_TRUE(Login(*cd_, password).Good());
  Bytes hidden(512, 0);
  // An 8-byte tag, then the password, with the signature at 508; the trace must hide the password
  // here too.
  std::memcpy(hidden.data(), "DULK_QIV", 8);
  std::memcpy(hidden.data() + 8, password.data(), password.size());
  PutLe32(hidden.data() + 508, deploy::Get().payloadSignature);
  ASSERT_TRUE(OutEnc(*cd_, Block{0x3B, 0x10, 0x21, 0, 0, 0x01, 0, 0x02}, hidden).Good());
  ReadChallenge(*cd_);
  Reply st = In(*cd_, Block{0x3C, 0x10, 0x22, 0, 0, 0, 0, 0, 0x14}, 20);
  Bytes key(20, 0);
  // Four bytes from offset 8 of the status read go to offset 1 of the 20-byte key; the same value
  // must not show in the trace.
  std::memcpy(key.data() + 1, st.data.data() + 8, 4);
  ASSERT_TRUE(Out(*cd_, Block{0x3B, 0x10, 0x25, 0, 0, 0, 0, 0, 0x14}, key).Good());

  const auto lines = host_->Trace()->Lines();
  const std::string all = [&] {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
  }();
  // The password in lower-case hex, to catch a trace that dumps raw payload bytes.
  std::string passwordHex;
  for (unsigned char c : password) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", c);
    passwordHex += h;
  }
  EXPECT_EQ(all.find(password), std::string::npos) << all;
  EXPECT_EQ(all.find(passwordHex), std::string::npos) << all;
  EXPECT_EQ(all.find(deploy::Get().factoryPassword), std::string::npos) << all;
  char token[12];
  std::snprintf(token, sizeof token, "%u", Le32(st.data.data() + 8));
  EXPECT_EQ(all.find(token), std::string::npos) << "the status value is a key secret";

  // Seven commands went out (password set, two logins, hidden write, challenge, status read, key
  // set) and each must give exactly one line.
  const auto commands = std::count_if(lines.begin(), lines.end(),
                                      [](const std::string& l) { return l.find("disk 1 lun 0 | ") != std::string::npos; });
  EXPECT_EQ(commands, 7) << all;
  // The first line that contains part, or an empty string if none does.
  auto line = [&](const std::string& part) {
    for (const auto& l : lines) {
      if (l.find(part) != std::string::npos) return l;
    }
    return std::string();
  };
  const std::string login = line("| login: ");
  // The failed login's line shows the command block, the transfer and the sense data, but no
  // password.
  EXPECT_NE(login.find("disk 1 lun 0 | 3b 02 03 00 00 00 00 00 01 00 00 00 00 00 4f 00 | out 512 | CHECK 07/74/71"),
            std::string::npos)
      << login;
  EXPECT_NE(line("GOOD | login: user=admin password=** logged in"), "");
  EXPECT_NE(line("| in 512 | GOOD | challenge: challenge=**"), "");
  EXPECT_NE(line("hidden-write: records: password=**"), "");
  EXPECT_NE(line("| out 20 | GOOD | dek-set: 20-byte form key=**"), "");
}

}  // namespace
}  // namespace hostside
