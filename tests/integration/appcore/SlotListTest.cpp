// The fingerprint page: its slot list, the tile hit tests, the name rules, and add, delete and
// rename against the emulated module.
#include <string>
#include <vector>

#include "Fingerprint/Enrollment.h"
#include "Fingerprint/SlotPage.h"
#include "FingerprintFixture.h"

namespace flowtest {
namespace {

using appcore::Answer;
using appcore::Point;

TEST(SlotList, RecordClearsTheOldNameAndFreeKeepsTheOthers) {
  appcore::SlotList list;
  EXPECT_EQ(list.OccupiedCount(), 0);
  list.Record(4, "A much longer name of 28 chr");
  list.Record(4, "Short");
  list.Record(0, "One");
  EXPECT_EQ(list.Name(4), "Short");
  // Bytes() gives the raw list image: a 6-byte head and then one 32-byte record per slot, so slot
  // 4 spans from byte 6 + 128 = 134 up to 166.
  const auto& bytes = list.Bytes();
  const std::vector<unsigned char> record(bytes.begin() + 6 + 32 * 4, bytes.begin() + 6 + 32 * 5);
  // After "Short" the record must hold its leading bytes, the five name characters from byte 3 on,
  // and a final byte of 1, with zeros everywhere else, including where the earlier 28-character
  // name stood.
  std::vector<unsigned char> expected(32, 0);
  expected[0] = 5;
  expected[1] = 1;
  expected[2] = 5;
  std::copy_n("Short", 5, expected.begin() + 3);
  expected[31] = 1;
  EXPECT_EQ(record, expected);

  // Freeing slot 4 must clear its name and occupancy while slot 0 stays recorded, so the count
  // drops to 1.
  list.Free(4);
  EXPECT_FALSE(list.Occupied(4));
  EXPECT_EQ(list.Name(4), "");
  EXPECT_TRUE(list.Occupied(0));
  EXPECT_EQ(list.OccupiedCount(), 1);
  // Indices outside 0 to 7 are answered as free rather than failing.
  EXPECT_FALSE(list.Occupied(8));
  EXPECT_FALSE(list.Occupied(-1));
}

// The two policies differ on a click on a free tile: Windows drops the selection, while GTK keeps
// the free slot selected. DeleteRefusal then gives the text to show, or 0 when a delete may go
// ahead.
TEST(SlotList, FreeTileClearsTheSelectionOnWindowsAndIsSelectedOnGtk) {
  appcore::SlotList list;
  list.Record(1, "x");
  const auto windows = appcore::WindowsProgramPolicy();
  const auto gtk = appcore::GtkProgramPolicy();
  list.Select(1, windows);
  EXPECT_EQ(list.Selected(), 1);
  list.Select(2, windows);
  // Slot 2 is free, so on Windows the click leaves nothing selected, and the refusal is still the
  // no-data text.
  EXPECT_EQ(list.Selected(), std::nullopt);
  EXPECT_EQ(appcore::DeleteRefusal(list, windows), appcore::kTextDeleteNoData);

  list.Select(2, gtk);
  EXPECT_EQ(list.Selected(), 2);
  // On GTK a selected free slot gets the no-data text, while no selection at all gets the
  // select-a-fingerprint text.
  EXPECT_EQ(appcore::DeleteRefusal(list, gtk), appcore::kTextDeleteNoData);
  list.Select(std::nullopt, gtk);
  EXPECT_EQ(appcore::DeleteRefusal(list, gtk), appcore::kTextSelectFingerprint);
  list.Select(1, gtk);
  EXPECT_EQ(appcore::DeleteRefusal(list, gtk), 0);
}

// Each case pins an edge of the GTK pictures one pixel in or out. Slot 7 is hit at x 569 and
// missed at x 570, and is hit at y 484 and missed at y 485. Between the rows, y 310 and 312 miss
// while y 316 hits slot 5.
TEST(TileHitTest, GtkPicturesAndTheGapBetweenTheRows) {
  struct Case {
    Point click;
    std::optional<int> slot;
  };
  for (const Case& c : std::vector<Case>{{{200, 400}, 5},
                                         {{5, 200}, std::nullopt},
                                         {{200, 312}, std::nullopt},
                                         {{11, 141}, 0},
                                         {{569, 484}, 7},
                                         {{150, 200}, std::nullopt},  // between two pictures
                                         {{570, 200}, std::nullopt},
                                         {{200, 310}, std::nullopt},
                                         {{200, 316}, 5},
                                         {{200, 485}, std::nullopt}}) {
    // The streamed coordinates name the failing click in the test output.
    EXPECT_EQ(appcore::GtkTileAt(c.click), c.slot) << c.click.x << "," << c.click.y;
  }
  // Slot 5's origin at y 290 lies above the first hit at y 316, so the origin and the hit area are
  // not the same rectangle.
  EXPECT_EQ(appcore::GtkTileOrigin(5).x, 150);
  EXPECT_EQ(appcore::GtkTileOrigin(5).y, 290);
}

// The Windows tiles follow the given 100 by 90 size. Slot 0 starts after x 25 and slot 3 ends at x
// 424. In the second row, y 216 to 304 hit slot 5, while y 212 and y 305 miss.
TEST(TileHitTest, WindowsTilesFollowTheTileSize) {
  const appcore::TileSize tile{100, 90};
  struct Case {
    Point click;
    std::optional<int> slot;
  };
  for (const Case& c : std::vector<Case>{{{26, 121}, 0},
                                         {{25, 121}, std::nullopt},
                                         {{424, 209}, 3},
                                         {{425, 150}, std::nullopt},
                                         {{130, 212}, std::nullopt},  // the 5-pixel gap
                                         {{130, 216}, 5},
                                         {{130, 304}, 5},
                                         {{130, 305}, std::nullopt}}) {
    EXPECT_EQ(appcore::WindowsTileAt(c.click, tile), c.slot) << c.click.x << "," << c.click.y;
  }
  // Every tile's own origin, one pixel in, hits that tile.
  for (int i = 0; i < 8; ++i) {
    // Origins and the hit test must agree for all eight tiles, not only for the cases in the
    // table.
    const Point o = appcore::WindowsTileOrigin(i, tile);
    EXPECT_EQ(appcore::WindowsTileAt({o.x + 1, o.y + 1}, tile), i);
  }
}

// Both programs allow 28 characters, refuse 29, and refuse an empty name and a dot. Only GTK
// refuses a name made only of spaces. The accented name's 30 bytes exceed 28 on GTK, while Windows
// reports its characters instead.
TEST(FingerprintName, RulesOfBothPrograms) {
  const auto windows = appcore::WindowsProgramPolicy();
  const auto gtk = appcore::GtkProgramPolicy();
  std::string accented;
  for (int i = 0; i < 15; ++i) accented += "\xC3\xA9";  // 15 characters, 30 bytes
  struct Case {
    std::string name;
    int windows;
    int gtk;
  };
  for (const Case& c : std::vector<Case>{
           {"", appcore::kTextNameEmpty, appcore::kTextNameEmpty},
           {std::string(28, 'a'), 0, 0},
           {std::string(29, 'a'), appcore::kTextNameTooLong, appcore::kTextNameTooLong},
           {"Left-thumb_2 x", 0, 0},
           {"a.b", appcore::kTextNameCharacters, appcore::kTextNameCharacters},
           {"   ", 0, appcore::kTextNameCharacters},
           {accented, appcore::kTextNameCharacters, appcore::kTextNameTooLong},
       }) {
    // Each name goes through both policies, and the name is printed when an expectation fails.
    EXPECT_EQ(appcore::CheckFingerprintName(c.name, windows), c.windows) << c.name;
    EXPECT_EQ(appcore::CheckFingerprintName(c.name, gtk), c.gtk) << c.name;
  }
}

class SlotPageTest : public FingerprintTest {};

// With all eight slots in the list, Add refuses with a warning hint and no enroll request reaches
// the module. Freeing slot 6 in the page's own list is then enough for Add to accept, so the check
// reads the page's list, not the module.
TEST_F(SlotPageTest, EightSlotsFullRefuseAddWithoutAskingTheModule) {
  Fill(8);
  appcore::FingerprintPage page(*session, ReadList());
  EXPECT_FALSE(page.Add());
  ASSERT_EQ(port.Messages().size(), 1u);
  EXPECT_EQ(port.Messages()[0].text, appcore::kTextSlotsFull);
  EXPECT_EQ(port.Messages()[0].caption, appcore::kTextHint);
  EXPECT_EQ(port.Messages()[0].icon, appcore::Icon::kWarning);
  EXPECT_EQ(Requests("enroll"), 0);

  page.Slots().Free(6);
  EXPECT_TRUE(page.Add());
}

TEST_F(SlotPageTest, DeletingSlotThreeSendsSlotThreeAndUpdatesTheListItself) {
  Fill(4);
  appcore::FingerprintPage page(*session, ReadList());
  // Click(2) selects index 2. The first delete is answered Cancel, so the question appears twice
  // in all before the success text.
  page.Click(2);
  port.Answer({Answer::kCancel});
  page.Delete();
  EXPECT_EQ(Requests("delete"), 0) << "declined";
  EXPECT_TRUE(Module().Inspect().slots[2].occupied);

  port.Answer({Answer::kOk});
  const appcore::SlotChange change = page.Delete();
  // After a success the page updates its own list and drops the selection, without a list request
  // to the module.
  EXPECT_TRUE(change.changed);
  EXPECT_EQ(port.Texts(), (std::vector<int>{appcore::kTextDeleteQuestion, appcore::kTextDeleteQuestion,
                                            appcore::kTextRemoveSucceeded}));
  const auto slots = Module().Inspect().slots;
  EXPECT_FALSE(slots[2].occupied);
  EXPECT_TRUE(slots[1].occupied && slots[3].occupied);
  EXPECT_FALSE(page.Slots().Occupied(2));
  EXPECT_EQ(page.Slots().OccupiedCount(), 3);
  EXPECT_EQ(page.Slots().Selected(), std::nullopt);
  EXPECT_EQ(Requests("list"), 0);

  port.Clear();
  page.Delete();  // nothing selected now
  // With no selection the delete stops at the no-data text without asking the question.
  EXPECT_EQ(port.Texts(), std::vector<int>{appcore::kTextDeleteNoData});
}

// Three outcomes of a delete: a lost answer settled by reading the list again, a transfer failure
// before the module saw the request, and a status of 1 from the module.
TEST_F(SlotPageTest, DeleteStatusesAndALostAnswer) {
  Fill(2);
  appcore::FingerprintPage page(*session, ReadList());

  // The answer's CRC fails after the module deleted: the list read again tells the truth.
  SetModuleFaults([](emu::FingerprintFaults& f) { f.responseCrc = emu::CrcFault::kOnce; });
  page.Click(0);
  port.Answer({Answer::kOk});
  EXPECT_TRUE(page.Delete().changed);
  EXPECT_EQ(port.Texts().back(), appcore::kTextRemoveSucceeded);
  EXPECT_FALSE(page.Slots().Occupied(0));
  EXPECT_EQ(Requests("delete"), 1) << "a delete is not sent twice";

  // A transfer failure before the module saw the request: the slot is still there.
  FailNext("transparent-write");
  page.Click(1);
  port.Answer({Answer::kOk});
  EXPECT_FALSE(page.Delete().changed);
  EXPECT_EQ(port.Texts().back(), appcore::kTextRemoveFailed);
  EXPECT_TRUE(page.Slots().Occupied(1));

  // The module refuses a host whose PIN it has not verified: "Unauthorized".
  ASSERT_EQ(SoftWareStateCMD(letter, 0, nullptr), 0u);
  ASSERT_EQ(SoftWareStateCMD(letter, 1, nullptr), 0u);
  port.Answer({Answer::kOk});
  // No Click comes first: slot 1 stays selected after the failed delete, so this Delete reaches
  // the module and returns status 1.
  const appcore::SlotChange refused = page.Delete();
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(port.Texts().back(), appcore::kTextUnauthorized);
  EXPECT_TRUE(Module().Inspect().slots[1].occupied);
  // A refused delete leaves the slot in both the module and the page's record.
  EXPECT_TRUE(page.Slots().Occupied(1));
}

TEST_F(SlotPageTest, LostAnswerWithTheDiskGoneIsUnsettledNotFailed) {
  // The module deleted (or renamed), then every read fails: whether it was done is not known, and
  // the page says the disk is gone instead of claiming a failure.
  Fill(2);
  appcore::SlotList list = ReadList();
  // The rule fails transparent reads with a transfer failure, and both calls below rely on times =
  // 0 to keep them failing.
  emu::FaultRule reads;
  reads.type = emu::FaultType::kTransferFailure;
  reads.command = "transparent-read";
  reads.times = 0;
  disk->Faults().Add(reads);
  // Rename runs first, so the delete of slot 0 meets the same failing reads on a list read before
  // the rule was added.
  for (const bool rename : {true, false}) {
    SCOPED_TRACE(rename ? "rename" : "delete");
    const appcore::SlotChange change =
        rename ? appcore::SendSlotName(*session, list, 1, "Thumb") : appcore::DeleteSlot(*session, list, 0);
    EXPECT_TRUE(change.unsettled);
    EXPECT_FALSE(change.changed);
    EXPECT_EQ(change.text, appcore::kTextDeviceDisconnected);
  }
  EXPECT_EQ(Module().Inspect().slots[1].name, "Thumb") << "the module did take them";
  EXPECT_FALSE(Module().Inspect().slots[0].occupied);
}

// A GTK session on the same port and letter deletes twice: first with nothing selected, then with
// free slot 3 selected. Each time the text comes as an OK/Cancel warning and no delete is sent.
TEST_F(SlotPageTest, GtkDeleteWithoutSelectionSaysSoAndSendsNothing) {
  appcore::AppSession gtk(port, appcore::GtkProgramPolicy());
  gtk.SetLetter(letter);
  Fill(1);
  appcore::FingerprintPage page(gtk, ReadList());
  // Asked as OK/Cancel warnings; neither answer deletes anything.
  port.Answer({Answer::kOk, Answer::kCancel});
  page.Delete();
  page.Click(3);  // a free slot: selected on GTK
  page.Delete();
  EXPECT_EQ(port.Texts(), (std::vector<int>{appcore::kTextSelectFingerprint, appcore::kTextDeleteNoData}));
  for (const appcore::Message& m : port.Messages()) {
    EXPECT_EQ(m.buttons, appcore::Buttons::kOkCancel);
    EXPECT_EQ(m.icon, appcore::Icon::kWarning);
  }
  EXPECT_EQ(Requests("delete"), 0);
}

// A 28-character name is sent, while a 29-character name stops at the name check, so the rename
// count stays at 1. A CRC failure on the answer makes the page send the same rename again, giving
// 1 + 2 = 3 requests.
TEST_F(SlotPageTest, RenameTakes28CharactersRefuses29BeforeTheModuleAndRetriesACrcFailure) {
  Fill(2);
  appcore::FingerprintPage page(*session, ReadList());
  page.Slots().Record(0, "A longer name than the next");
  const std::string longest(28, 'x');
  EXPECT_TRUE(page.Rename(0, longest).changed);
  EXPECT_EQ(Module().Inspect().slots[0].name, longest);

  EXPECT_FALSE(page.Rename(0, std::string(29, 'y')).changed);
  EXPECT_EQ(Requests("rename"), 1);

  SetModuleFaults([](emu::FingerprintFaults& f) { f.responseCrc = emu::CrcFault::kOnce; });
  EXPECT_TRUE(page.Rename(1, "Thumb").changed);
  EXPECT_EQ(Requests("rename"), 3) << "sent once more after the CRC failure";
  EXPECT_EQ(page.Slots().Name(1), "Thumb");
  EXPECT_EQ(Module().Inspect().slots[1].name, "Thumb");
  EXPECT_EQ(port.Texts(), (std::vector<int>{appcore::kTextRenameSucceeded, appcore::kTextNameTooLong,
                                            appcore::kTextRenameSucceeded}));

  // With slot 0's record set back to "Old", the two software-state commands leave the module
  // refusing the host, so the rename fails and the record keeps its name.
  page.Slots().Record(0, "Old");
  ASSERT_EQ(SoftWareStateCMD(letter, 0, nullptr), 0u);
  ASSERT_EQ(SoftWareStateCMD(letter, 1, nullptr), 0u);
  EXPECT_FALSE(page.Rename(0, "New").changed);
  EXPECT_EQ(port.Texts().back(), appcore::kTextUnauthorized);
  EXPECT_EQ(page.Slots().Name(0), "Old") << "only status 0 changes the record";
}

// Enrollment reports slot 5 while the list records it at index 4, one apart.
TEST_F(SlotPageTest, EnrollmentIntoSlotFiveShowsWithoutANewListRead) {
  Fill(4);
  appcore::FingerprintPage page(*session, ReadList());
  page.Click(1);
  ASSERT_TRUE(page.Add());
  appcore::Enrollment enrollment(*session, page.Slots());
  enrollment.Start();
  ASSERT_TRUE(enrollment.WaitEnd(std::chrono::minutes(1)));
  ASSERT_EQ(enrollment.State().slot, 5);
  EXPECT_TRUE(enrollment.Close("Index").leave);
  // EnrollmentEnded updates the page's list itself: the name, a count of 5 and a cleared
  // selection, with no list request.
  page.EnrollmentEnded(enrollment.Result());

  EXPECT_TRUE(page.Slots().Occupied(4));
  EXPECT_EQ(page.Slots().Name(4), "Index");
  EXPECT_EQ(page.Slots().OccupiedCount(), 5);
  EXPECT_EQ(page.Slots().Selected(), std::nullopt);
  EXPECT_EQ(Module().Inspect().slots[4].name, "Index");
  EXPECT_EQ(Requests("list"), 0);
}

}  // namespace
}  // namespace flowtest
