// The fingerprint page's copy of the module's eight slots, and where a click lands on the tiles.
//
// The copy is the 265-byte answer of Get_Fingerprint_List as the module sent it: record k (slot
// k + 1) starts at byte 6 + 32 k; its byte 0 holds the slot number, byte 1 the value 1, byte 2 the
// name length, bytes 3-30 the name and byte 31 the occupied flag. The page reads it once (at the
// login) and then keeps it up to date itself after a rename, an enrollment or a delete.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "FP_Qiv_APP_API.h"
#include "Policy/Policy.h"

namespace appcore {

class SlotList {
 public:
  static constexpr std::size_t kAnswerBytes = 265;
  static constexpr int kSlots = 8;

  // Eight free slots.
  SlotList() = default;
  // The first 265 bytes of a Get_Fingerprint_List answer.
  explicit SlotList(const ResponsePacket& answer);

  const std::array<unsigned char, kAnswerBytes>& Bytes() const { return bytes_; }
  // Takes the slots of a newer answer; the selection stays.
  void Take(const ResponsePacket& answer);

  // Slots by index 0-7; an index outside is a free slot without a name.
  bool Occupied(int index) const;
  // The name as the module keeps it (single-byte characters, up to the first zero); empty for a
  // free slot.
  std::string Name(int index) const;
  int OccupiedCount() const;
  bool Full() const { return OccupiedCount() == kSlots; }

  // The selected slot, if any.
  std::optional<int> Selected() const { return selected_; }
  // A click on a tile (none: outside every tile): an occupied slot becomes the selection; a free
  // one becomes it only where the program selects free slots, and clears it otherwise.
  void Select(std::optional<int> index, const ProgramPolicy& policy);
  void ClearSelection() { selected_.reset(); }

  // The page's own updates. Record: a new or renamed fingerprint (the name bytes cleared first,
  // so a shorter name leaves nothing of a longer one). Free: a deleted one (its flag cleared).
  void Record(int index, std::string_view name);
  void Free(int index);

 private:
  static bool Valid(int index) { return index >= 0 && index < kSlots; }
  const unsigned char* At(int index) const { return bytes_.data() + 6 + 32 * index; }
  unsigned char* At(int index) { return bytes_.data() + 6 + 32 * index; }

  std::array<unsigned char, kAnswerBytes> bytes_{};
  std::optional<int> selected_;
};

// Reads the module's list into `list` (its selection kept), trying once more when the answer
// fails its CRC (the read changes nothing on the module). 0, or the call's code; on a failure
// `list` is unchanged.
unsigned ReadSlotList(char letter, SlotList& list);

// The lowest slot that `now` holds and `before` did not: the fingerprint an enrollment stored.
std::optional<int> NewSlot(const SlotList& before, const SlotList& now);

// Where a click lands on the tiles, in page coordinates: the slot index 0-7, or none.
struct TileSize {
  int width = 0;
  int height = 0;
};
struct Point {
  int x = 0;
  int y = 0;
};
// The Windows page: tiles of the size of the selected tile's image, four to a row, from (25, 120),
// the second row 5 pixels below the first.
std::optional<int> WindowsTileAt(Point click, TileSize tile);
Point WindowsTileOrigin(int index, TileSize tile);
// The GTK page: pictures 140 pixels apart from x = 10; the first row is hit for 140 < y < 310, the
// second for 316 <= y <= 484.
std::optional<int> GtkTileAt(Point click);
Point GtkTileOrigin(int index);

}  // namespace appcore
