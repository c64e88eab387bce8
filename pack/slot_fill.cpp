#include "slot_fill.h"

#include <algorithm>
#include <functional>

#include "image_slot.h"

std::string SlotMark() {
    // Put together here, so that the mark is in no program's bytes but the slot's own.
    std::string mark = "BRIVANE-FIRMWARE";
    mark += "-SLOT-1";
    mark.push_back('\0');
    return mark;
}

Result<std::vector<std::uint8_t>> FillSlot(std::vector<std::uint8_t> program, std::span<const std::uint8_t> image,
                                           const std::string& version, const std::string& name) {
    using Filled = Result<std::vector<std::uint8_t>>;
    const std::string mark = SlotMark();
    const std::boyer_moore_horspool_searcher search(mark.begin(), mark.end());
    std::vector<std::size_t> found;
    for (auto at = program.begin(); (at = std::search(at, program.end(), search)) != program.end(); ++at)
        found.push_back(static_cast<std::size_t>(at - program.begin()));
    const std::string notOurs = name + " is not a Brivane program";
    if (found.size() != 1) {
        return Filled::Failure(found.empty() ? notOurs + " (it has no image slot)"
                                             : notOurs + " (it has " + std::to_string(found.size()) + " image slots)");
    }
    const std::size_t trailerAt = found.front();
    if (program.size() - trailerAt < kSlotTrailerSize) return Filled::Failure(notOurs + " (its image slot is cut off)");
    const auto trailer =
        ReadSlotTrailer(std::span<const std::uint8_t, kSlotTrailerSize>(program.data() + trailerAt, kSlotTrailerSize));
    if (!trailer || trailer->capacity > trailerAt) return Filled::Failure(notOurs + " (its image slot is damaged)");
    if (trailer->version != version) {
        return Filled::Failure(name + " is Brivane " + (trailer->version.empty() ? "of no version" : trailer->version) +
                               ", not " + version + ": pack with the brivane-pack of its release");
    }
    if (image.size() > trailer->capacity) {
        return Filled::Failure("the image (" + std::to_string(image.size()) +
                               " bytes) does not fit the image slot of " + name + " (" +
                               std::to_string(trailer->capacity) + " bytes)");
    }
    const std::size_t slotAt = trailerAt - trailer->capacity;
    std::copy(image.begin(), image.end(), program.begin() + static_cast<std::ptrdiff_t>(slotAt));
    std::fill(program.begin() + static_cast<std::ptrdiff_t>(slotAt + image.size()),
              program.begin() + static_cast<std::ptrdiff_t>(trailerAt), std::uint8_t{0});
    const auto length = static_cast<std::uint32_t>(image.size());
    for (std::size_t i = 0; i < 4; ++i)
        program[trailerAt + kSlotLengthAt + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return program;
}
