#pragma once
// Puts another image into a released program: the program's one image slot
// (see image_slot.h) is found by its trailer's mark and overwritten, image
// first, then zeros. No compiler and no system call of the program's kind.
// A program is searched and filled in pieces, so that memory stays a piece
// whatever the program's size.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "result.h"

// Where a program's slot is: its first byte, and its trailer's.
struct SlotPlace {
    std::uint64_t slotAt = 0;
    std::uint64_t trailerAt = 0;
};

// Finds the slots' marks in a program's bytes, handed on in pieces of any
// size, a mark across two or more of them included.
class SlotSearch {
public:
    // The program's next bytes, in order.
    void Take(std::span<const std::uint8_t> piece);
    // After the last piece: the program's one slot, for image. Refused, with
    // name in the reason, when the bytes hold no slot or more than one (not a
    // Brivane program), when the slot is of another version, or when the image
    // does not fit (with the seal of sealSize bytes after it, when signed).
    Result<SlotPlace> Finish(std::span<const std::uint8_t> image, const std::string& version, const std::string& name,
                             std::size_t sealSize = 0) const;

private:
    std::uint64_t m_seen = 0;
    std::vector<std::uint8_t> m_tail;  // the last bytes seen, short of a whole mark
    std::uint64_t m_marks = 0;
    std::uint64_t m_firstAt = 0;
    std::vector<std::uint8_t> m_trailer;  // the first mark's trailer, as far as seen
};

// Puts into piece, the program's bytes from offset on, what filling its slot
// at place with image (and seal, ending at the trailer) writes there; the
// other bytes stay as they are.
void FillPiece(const SlotPlace& place, std::span<const std::uint8_t> image, std::uint64_t offset,
               std::span<std::uint8_t> piece, std::span<const std::uint8_t> seal = {});

// The program's bytes with image in its slot, refused as SlotSearch::Finish refuses.
Result<std::vector<std::uint8_t>> FillSlot(std::vector<std::uint8_t> program, std::span<const std::uint8_t> image,
                                           const std::string& version, const std::string& name);

// The mark a slot's trailer begins with, NUL included.
std::string SlotMark();
