/*
 * Holds a copy of the module's fingerprint list answer, reads and edits its fixed 32-byte slot
 * records, and maps page clicks to slot tiles. Each record keeps its 1-based number in byte 0, a
 * name length in byte 2, the name from byte 3 and an occupied flag in byte 31. ReadSlotList
 * refreshes a list from the module, and NewSlot compares two lists to find a slot filled in
 * between. Record and Free change only this copy.
 */
#include "Fingerprint/SlotList.h"

#include <algorithm>
#include <cstring>

#include "Func/MyFunc.h"

namespace appcore {
namespace {

constexpr std::size_t kNameAt = 3;
constexpr std::size_t kFlagAt = 31;

// The column 0-3 whose span (left + c·width, left + (c+1)·width) holds x strictly.
std::optional<int> Column(int x, int left, int width) {
  for (int c = 0; c < 4; ++c) {
    // Both ends are excluded: with left 25 and width 100, x 130 gives column 1, while x 125 lies
    // on a border and gives none.
    if (left + c * width < x && x < left + (c + 1) * width) return c;
  }
  return std::nullopt;
}

}  // namespace

SlotList::SlotList(const ResponsePacket& answer) { Take(answer); }

void SlotList::Take(const ResponsePacket& answer) { std::memcpy(bytes_.data(), &answer, kAnswerBytes); }

bool SlotList::Occupied(int index) const { return Valid(index) && At(index)[kFlagAt] == 1; }

std::string SlotList::Name(int index) const {
  if (!Occupied(index)) return {};
  const auto* name = reinterpret_cast<const char*>(At(index) + kNameAt);
  // The name ends at the first NUL within kFpNameBytes, or at that length when there is none.
  return std::string(name, std::find(name, name + kFpNameBytes, '\0'));
}

int SlotList::OccupiedCount() const {
  int count = 0;
  for (int i = 0; i < kSlots; ++i) count += Occupied(i) ? 1 : 0;
  return count;
}

void SlotList::Select(std::optional<int> index, const ProgramPolicy& policy) {
  // A free slot can be selected only when policy allows; an invalid or refused index clears the
  // selection instead.
  if (index && Valid(*index) && (Occupied(*index) || policy.selectFreeSlots)) {
    selected_ = index;
  } else {
    selected_.reset();
  }
}

void SlotList::Record(int index, std::string_view name) {
  if (!Valid(index)) return;
  unsigned char* record = At(index);
  std::memset(record, 0, 32);
  const std::size_t n = std::min(name.size(), kFpNameBytes);
  record[0] = static_cast<unsigned char>(index + 1);
  record[1] = 1;
  // The name is cut to kFpNameBytes, and the stored length is the length after the cut.
  record[2] = static_cast<unsigned char>(n);
  std::memcpy(record + kNameAt, name.data(), n);
  record[kFlagAt] = 1;
}

void SlotList::Free(int index) {
  // Only the flag is cleared; the old name bytes stay, but Name returns empty for a free slot.
  if (Valid(index)) At(index)[kFlagAt] = 0;
}

unsigned ReadSlotList(char letter, SlotList& list) {
  ResponsePacket rp{};
  unsigned result = Get_Fingerprint_List(letter, &rp);
  // A failed check is retried once; list is left unchanged unless the read succeeds.
  if (result == kErrCheckFailed) result = Get_Fingerprint_List(letter, &rp);
  if (result == kErrSuccess) list.Take(rp);
  return result;
}

std::optional<int> NewSlot(const SlotList& before, const SlotList& now) {
  for (int i = 0; i < SlotList::kSlots; ++i) {
    // The lowest index that is occupied now and was free before wins; if there is none, the result
    // is nullopt.
    if (now.Occupied(i) && !before.Occupied(i)) return i;
  }
  return std::nullopt;
}

std::optional<int> WindowsTileAt(Point click, TileSize tile) {
  constexpr int kTop = 120;
  constexpr int kLeft = 25;
  constexpr int kGap = 5;
  int row = -1;
  // Rows are separated by a 5-pixel gap, and a click on a border or in the gap hits no tile.
  if (kTop < click.y && click.y < kTop + tile.height) {
    row = 0;
  } else if (kTop + tile.height + kGap < click.y && click.y < kTop + 2 * tile.height + kGap) {
    row = 1;
  }
  const std::optional<int> column = Column(click.x, kLeft, tile.width);
  if (row < 0 || !column) return std::nullopt;
  // Tiles are numbered row by row, four per row, so row 1 column 2 is index 6.
  return row * 4 + *column;
}

Point WindowsTileOrigin(int index, TileSize tile) {
  const int row = index / 4;
  return {25 + (index % 4) * tile.width, row == 0 ? 120 : 120 + tile.height + 5};
}

std::optional<int> GtkTileAt(Point click) {
  int row = -1;
  if (140 < click.y && click.y < 310) {
    row = 0;
  } else if (316 <= click.y && click.y <= 484) {
    row = 1;
  }
  // Example: (300, 400) lies in row 1 and, since 290 < 300 < 430, in column 2, giving index 6.
  const std::optional<int> column = Column(click.x, 10, 140);
  if (row < 0 || !column) return std::nullopt;
  return row * 4 + *column;
}

Point GtkTileOrigin(int index) { return {10 + 140 * (index % 4), index < 4 ? 120 : 290}; }

}  // namespace appcore
