#pragma once
// Puts another image into a released program: the program's one image slot
// (see image_slot.h) is found by its trailer's mark and overwritten, image
// first, then zeros. No compiler and no system call of the program's kind.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "result.h"

// The program's bytes with image in its slot. Refused, with name in the
// reason, when the bytes hold no slot or more than one (not a Brivane
// program), when the slot is of another version, or when the image does not fit.
Result<std::vector<std::uint8_t>> FillSlot(std::vector<std::uint8_t> program, std::span<const std::uint8_t> image,
                                           const std::string& version, const std::string& name);

// The mark a slot's trailer begins with, NUL included.
std::string SlotMark();
