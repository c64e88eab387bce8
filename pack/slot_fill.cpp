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

void SlotSearch::Take(std::span<const std::uint8_t> piece) {
    const std::string text = SlotMark();
    const std::vector<std::uint8_t> mark(text.begin(), text.end());
    const auto found = [&](std::uint64_t at) {
        if (m_marks++ == 0) m_firstAt = at;
    };
    // Marks begun in the bytes before this piece and ended in it: the tail is
    // shorter than a mark, so none of them was counted before.
    const std::uint64_t tailAt = m_seen - m_tail.size();
    if (!m_tail.empty()) {
        std::vector<std::uint8_t> joint(m_tail);
        joint.insert(joint.end(), piece.begin(), piece.begin() + std::min(piece.size(), mark.size() - 1));
        for (std::size_t i = 0; i < m_tail.size() && i + mark.size() <= joint.size(); ++i) {
            if (std::equal(mark.begin(), mark.end(), joint.begin() + static_cast<std::ptrdiff_t>(i))) found(tailAt + i);
        }
    }
    const std::boyer_moore_horspool_searcher search(mark.begin(), mark.end());
    for (auto at = piece.begin(); (at = std::search(at, piece.end(), search)) != piece.end(); ++at)
        found(m_seen + static_cast<std::uint64_t>(at - piece.begin()));

    // The first mark's trailer, from whichever of these bytes hold it.
    const auto keep = [&](std::span<const std::uint8_t> bytes, std::uint64_t bytesAt) {
        while (m_marks > 0 && m_trailer.size() < kSlotTrailerSize) {
            const std::uint64_t want = m_firstAt + m_trailer.size();
            if (want < bytesAt || want - bytesAt >= bytes.size()) break;
            m_trailer.push_back(bytes[static_cast<std::size_t>(want - bytesAt)]);
        }
    };
    keep(m_tail, tailAt);
    keep(piece, m_seen);

    const std::size_t tailSize = mark.size() - 1;
    if (piece.size() >= tailSize) {
        m_tail.assign(piece.end() - static_cast<std::ptrdiff_t>(tailSize), piece.end());
    } else {
        m_tail.insert(m_tail.end(), piece.begin(), piece.end());
        if (m_tail.size() > tailSize)
            m_tail.erase(m_tail.begin(), m_tail.end() - static_cast<std::ptrdiff_t>(tailSize));
    }
    m_seen += piece.size();
}

Result<SlotPlace> SlotSearch::Finish(std::span<const std::uint8_t> image, const std::string& version,
                                     const std::string& name, std::size_t sealSize) const {
    using Found = Result<SlotPlace>;
    const std::string notOurs = name + " is not a Brivane program";
    if (m_marks != 1) {
        return Found::Failure(m_marks == 0 ? notOurs + " (it has no image slot)"
                                           : notOurs + " (it has " + std::to_string(m_marks) + " image slots)");
    }
    if (m_trailer.size() < kSlotTrailerSize) return Found::Failure(notOurs + " (its image slot is cut off)");
    const auto trailer =
        ReadSlotTrailer(std::span<const std::uint8_t, kSlotTrailerSize>(m_trailer.data(), kSlotTrailerSize));
    if (!trailer || trailer->capacity > m_firstAt) return Found::Failure(notOurs + " (its image slot is damaged)");
    if (trailer->version != version) {
        return Found::Failure(name + " is Brivane " + (trailer->version.empty() ? "of no version" : trailer->version) +
                              ", not " + version + ": pack with the brivane-pack of its release");
    }
    if (image.size() > trailer->capacity) {
        return Found::Failure("the image (" + std::to_string(image.size()) + " bytes) does not fit the image slot of " +
                              name + " (" + std::to_string(trailer->capacity) + " bytes)");
    }
    if (sealSize > 0 && image.size() + sealSize > trailer->capacity) {
        return Found::Failure("the image (" + std::to_string(image.size()) + " bytes) leaves no room for its " +
                              std::to_string(sealSize) + "-byte signature in the image slot of " + name);
    }
    return SlotPlace{m_firstAt - trailer->capacity, m_firstAt};
}

void FillPiece(const SlotPlace& place, std::span<const std::uint8_t> image, std::uint64_t offset,
               std::span<std::uint8_t> piece, std::span<const std::uint8_t> seal) {
    const std::uint64_t end = offset + piece.size();
    const auto into = [&](std::uint64_t at) { return piece.begin() + static_cast<std::ptrdiff_t>(at - offset); };
    const std::uint64_t imageEnd = place.slotAt + image.size();
    // The image, then zeros up to the trailer.
    if (const auto from = std::max(place.slotAt, offset), to = std::min(imageEnd, end); from < to) {
        const auto source = image.begin() + static_cast<std::ptrdiff_t>(from - place.slotAt);
        std::copy(source, source + static_cast<std::ptrdiff_t>(to - from), into(from));
    }
    const std::uint64_t sealAt = place.trailerAt - seal.size();
    if (const auto from = std::max(imageEnd, offset), to = std::min(sealAt, end); from < to)
        std::fill(into(from), into(to), std::uint8_t{0});
    if (const auto from = std::max(sealAt, offset), to = std::min(place.trailerAt, end); from < to) {
        const auto source = seal.begin() + static_cast<std::ptrdiff_t>(from - sealAt);
        std::copy(source, source + static_cast<std::ptrdiff_t>(to - from), into(from));
    }
    const auto length = static_cast<std::uint32_t>(image.size());
    for (std::uint64_t i = 0; i < 4; ++i) {
        const std::uint64_t at = place.trailerAt + kSlotLengthAt + i;
        if (at >= offset && at < end) *into(at) = static_cast<std::uint8_t>(length >> (8 * i));
    }
}

Result<std::vector<std::uint8_t>> FillSlot(std::vector<std::uint8_t> program, std::span<const std::uint8_t> image,
                                           const std::string& version, const std::string& name) {
    SlotSearch search;
    search.Take(program);
    const auto place = search.Finish(image, version, name);
    if (!place) return Result<std::vector<std::uint8_t>>::Failure(place.Reason());
    FillPiece(*place, image, 0, program);
    return program;
}
