// zarnetctl fp against the emulated disk: the subcommands parsed and run as the program runs them,
// with the PIN on standard input.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>
#include <thread>

#include "Device.h"
#include "EmulatedDisk.h"
#include "Errors.h"
#include "FpCommands.h"

namespace fptest {
namespace {

// What one run leaves: the exit code, -1 until parsing or running sets it, the two streams as text
// and the result object.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
  nlohmann::json result;  // the fields of the result line (--json)
};

class CliTest : public EmulatedDiskTest {
 protected:
  // Builds a new CLI::App and FpCommands on every call, with the given text as standard input, so
  // no parsed option survives into the next run; on a parse error only the code from app.exit is
  // kept, and out and err stay empty.
  Outcome Run(std::vector<std::string> args, const std::string& input) {
    std::istringstream in(input);
    std::ostringstream out, err;
    CLI::App app{"zarnetctl"};
    // The disk lister returns a copy of `disks` each time it is called, so a test that clears
    // `disks` makes the command find no disk.
    zarnetctl::FpCommands fp(app, [this] { return disks; }, in, out, err);
    args.insert(args.begin(), "zarnetctl");
    std::vector<char*> argv;
    // The pointers reach into the strings of `args`, which outlive the parse; the program name was
    // put in front as argv[0].
    for (auto& a : args) argv.push_back(a.data());
    Outcome o;
    try {
      app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& e) {
      o.code = app.exit(e, out, err);
      return o;
    }
    EXPECT_TRUE(fp.Parsed());
    o.code = fp.Run();
    o.result = fp.Result();
    o.out = out.str();
    o.err = err.str();
    return o;
  }
  Outcome Run(std::vector<std::string> args) { return Run(std::move(args), deploy::Get().factoryPassword + "\n"); }
  nlohmann::json ListJson() {
    const Outcome o = Run({"fp", "--password-stdin", "list", "--json"});
    EXPECT_EQ(o.code, 0) << o.err;
    // With --json the listing comes back through Result, and out stays empty.
    EXPECT_EQ(o.out, "") << "the list is the result line's, which zarnetctl prints";
    return o.result;
  }

  std::vector<char> disks{};
  // Only the emulated CD-ROM unit's letter is offered as a disk, and the static cancel request is
  // cleared so one left by an earlier test cannot stop this one.
  void SetUp() override {
    EmulatedDiskTest::SetUp();
    disks = {letter};
    zarnetctl::FpCommands::ClearCancel();
  }
};

TEST_F(CliTest, EnrolListRenameDelete) {
  Outcome o = Run({"fp", "--password-stdin", "enroll", "--name", "Left thumb"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Enrolled into slot 1 as \"Left thumb\".\n");
  // With the fixture's three enrolment samples, 33% follows the first sample and 100% the last.
  EXPECT_NE(o.err.find("] 100%"), std::string::npos) << "a progress bar driven by the module's reports";
  EXPECT_NE(o.err.find("] 33%"), std::string::npos);
  EXPECT_FALSE(Module().Inspect().connected) << "the module is given back";

  // This second enrolment has no --name, so slot 2 ends up occupied with an empty name.
  ASSERT_EQ(Run({"fp", "enroll", "--password-stdin"}).code, 0) << "options after the subcommand";
  nlohmann::json list = ListJson();
  EXPECT_EQ(list["device"], std::string(1, letter));
  ASSERT_EQ(list["slots"].size(), 8u);
  EXPECT_EQ(list["slots"][0], (nlohmann::json{{"slot", 1}, {"occupied", true}, {"name", "Left thumb"}}));
  EXPECT_EQ(list["slots"][1]["occupied"], true);
  EXPECT_EQ(list["slots"][1]["name"], "");
  // A free slot's name is null, which keeps it apart from an occupied slot named "".
  EXPECT_EQ(list["slots"][2], (nlohmann::json{{"slot", 3}, {"occupied", false}, {"name", nullptr}}));

  o = Run({"fp", "--password-stdin", "rename", "2", "Index_2"});
  ASSERT_EQ(o.code, 0) << o.err;
  o = Run({"fp", "--password-stdin", "list"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("2     used   Index_2\n"), std::string::npos) << o.out;

  o = Run({"fp", "--device", std::string(1, letter), "--password-stdin", "delete", "1", "--yes"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Slot 1 deleted.\n");
  EXPECT_FALSE(Module().Inspect().slots[0].occupied);
  o = Run({"fp", "--password-stdin", "delete", "1", "--yes"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("slot 1 holds no fingerprint"), std::string::npos);
}

TEST_F(CliTest, WrongPin) {
  const Outcome o = Run({"fp", "--password-stdin", "list"}, "not-the-pin\n");
  EXPECT_EQ(o.code, 4);
  EXPECT_NE(o.err.find("wrong administrator password (1 wrong entry so far)"), std::string::npos) << o.err;
  EXPECT_TRUE(o.out.empty());
  // An empty line is refused as usage, exit 2, rather than counted as a wrong PIN.
  EXPECT_EQ(Run({"fp", "--password-stdin", "list"}, "\n").code, 2) << "an empty PIN";
}

// A user the system refuses WRITE BUFFER: the command fails as if the disk had not answered, and
// the refusal the backend noted makes it the permission exit, naming the unit. Only a failure
// after a refusal is one.
TEST_F(CliTest, AFailureAfterTheSystemRefusedACommandIsThePermissionExit) {
  // Takes any note an earlier test left, so the only refusal seen below is the one this test
  // causes; a wrong PIN alone notes nothing.
  plat::TakeRefusedPassThrough();
  EXPECT_EQ(Run({"fp", "--password-stdin", "list"}, "not-the-pin\n").code, 4);
  EXPECT_EQ(zarnetctl::RefusalOfFailure(1), "") << "nothing was refused";

  // From here the recording device refuses WRITE BUFFER and notes the refusal under the unit's
  // path.
  recorder->refuseWrites = true;
  Outcome o = Run({"fp", "--password-stdin", "list"});
  EXPECT_EQ(o.code, zarnetctl::kExitFailed) << o.err;
  const std::string words = zarnetctl::RefusalOfFailure(o.code);
  EXPECT_NE(words.find("permission denied: the system refused a command to " + std::string(1, letter) + ":"),
            std::string::npos)
      << words;
  EXPECT_EQ(zarnetctl::RefusalOfFailure(o.code), "") << "the note is taken once";

  o = Run({"fp", "--password-stdin", "list"}, "\n");
  EXPECT_EQ(o.code, zarnetctl::kExitUsage);
  // A refusal noted after a usage exit does not turn it into a permission exit, and
  // RefusalOfFailure still discards the note.
  plat::NoteRefusedPassThrough("/dev/sg0");
  EXPECT_EQ(zarnetctl::RefusalOfFailure(o.code), "") << "a usage error stands";
  EXPECT_EQ(plat::TakeRefusedPassThrough(), "") << "and the note is gone with it";
  recorder->refuseWrites = false;
}

TEST_F(CliTest, ArgumentsAreCheckedBeforeTheModuleIsAsked) {
  // Empties the record first, so the check at the end shows that none of the runs below sent the
  // disk anything.
  recorder->Take();
  // Each case must exit 2: slot 9 of eight, a 29-character name, a name with a semicolon, an empty
  // name and a device given as a digit.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"fp", "--password-stdin", "delete", "9"},
           {"fp", "--password-stdin", "rename", "1", std::string(29, 'a')},
           {"fp", "--password-stdin", "rename", "1", "semi;colon"},
           {"fp", "--password-stdin", "enroll", "--name", ""},
           {"fp", "--device", "7", "--password-stdin", "list"}}) {
    EXPECT_EQ(Run(args).code, 2) << args[3];
  }
  // With no disk offered, the command exits 3 and names the lack of a disk.
  disks.clear();
  const Outcome o = Run({"fp", "--password-stdin", "list"});
  EXPECT_EQ(o.code, 3);
  EXPECT_NE(o.err.find("no secure disk found"), std::string::npos);
  EXPECT_TRUE(recorder->Take().empty());
}

// A lost answer is settled by asking the module, never reported as a failure it was not.
TEST_F(CliTest, EnrolmentWhoseCompletionAnswerFailsItsCrcReportsTheStoredSlot) {
  // kCompletion corrupts the CRC of the enrolment's completion answer; the run must still succeed
  // in well under its 30 s timeout.
  emu::FingerprintFaults f;
  f.responseCrc = emu::CrcFault::kCompletion;
  Module().SetFaults(f);
  const auto start = std::chrono::steady_clock::now();
  const Outcome o = Run({"fp", "--password-stdin", "enroll", "--name", "Index", "--timeout", "30"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the time-out was waited out";
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Enrolled into slot 1 as \"Index\".\n");
  EXPECT_EQ(Module().Faults().responseCrc, emu::CrcFault::kNone) << "the completion's CRC was corrupted";
  EXPECT_EQ(Module().Inspect().slots[0].name, "Index");
}

TEST_F(CliTest, PinCheckWhoseAnswerFailsItsCrcIsSettledWithoutASecondTry) {
  emu::FingerprintFaults f;
  // kOnce corrupts a single answer; the list still succeeds, and in the second run a wrong PIN
  // still gives exit 4 with exactly one wrong entry.
  f.responseCrc = emu::CrcFault::kOnce;
  Module().SetFaults(f);
  Outcome o = Run({"fp", "--password-stdin", "list"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(Module().Faults().responseCrc, emu::CrcFault::kNone);

  Module().SetFaults(f);
  o = Run({"fp", "--password-stdin", "list"}, "not-the-pin\n");
  EXPECT_EQ(o.code, 4) << o.err;
  EXPECT_NE(o.err.find("wrong administrator password (1 wrong entry so far)"), std::string::npos) << o.err;
  EXPECT_EQ(Module().Inspect().wrongPinCount, 1) << "a wrong PIN is not sent twice";
}

// A module that waits for a finger: Ctrl-C, and the timeout, cancel the enrolment on the module.
class WaitingCliTest : public CliTest {
 protected:
  // Without automatic touches an enrolment waits for a finger until it is cancelled or times out.
  void Configure(emu::HostOptions& options) override { options.disk.module.autoTouch = false; }
};

TEST_F(WaitingCliTest, InterruptCancelsTheEnrolment) {
  // Polls up to 200 times at 10 ms, two seconds in all, for the module to start enrolling, then
  // requests the cancel whether or not it has.
  std::thread interrupt([this] {
    for (int i = 0; i < 200 && Module().Inspect().activity != emu::ModuleActivity::kEnrolling; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    zarnetctl::FpCommands::RequestCancel();
  });
  const Outcome o = Run({"fp", "--password-stdin", "enroll", "--name", "never"});
  interrupt.join();
  EXPECT_EQ(o.code, 130);
  EXPECT_NE(o.err.find("enrolment cancelled; the module holds no fingerprints"), std::string::npos) << o.err;
  EXPECT_FALSE(Module().Inspect().connected) << "the module is given back";
  EXPECT_EQ(Module().Inspect().activity, emu::ModuleActivity::kIdle);
  EXPECT_FALSE(Module().Inspect().slots[0].occupied);
  bool cancelSent = false;
  // A transparent write whose packet byte 3 is 0x07 is taken as the cancel sent to the module.
  for (const Seen& s : recorder->TransparentWrites()) cancelSent = cancelSent || s.Packet().at(3) == 0x07;
  EXPECT_TRUE(cancelSent);
}

TEST_F(WaitingCliTest, NoFingerTimesOut) {
  // One second without a finger ends with exit 1, a message naming that time, and the module idle
  // again.
  const Outcome o = Run({"fp", "--password-stdin", "enroll", "--timeout", "1"});
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("no finger on the sensor for 1 s"), std::string::npos) << o.err;
  EXPECT_EQ(Module().Inspect().activity, emu::ModuleActivity::kIdle);
}

}  // namespace
}  // namespace fptest
