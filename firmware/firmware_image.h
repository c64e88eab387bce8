#pragma once
// The firmware image the program carries: a 32-byte header (block count and
// device title) followed by 68-byte blocks that are sent to the device as they are.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

constexpr std::size_t kBlockSize = 68;
constexpr std::size_t kImageHeaderSize = 32;
constexpr std::size_t kTitleSize = 30;
constexpr std::size_t kBlockSlots = 4096;
// One slot short of the store: the device's boot code addresses at most 4095 blocks.
constexpr int kMaxBlocks = 4095;

using FirmwareBlock = std::array<std::uint8_t, kBlockSize>;

struct FirmwareImage {
    std::int32_t iLength = 0;
    std::array<FirmwareBlock, kBlockSlots> blocks;
    // As built from the header, NUL and "xxx" placeholder tail included;
    // readers stop at the first NUL (see DeviceTitle).
    std::u16string deviceTitle;
};

enum class ParseResult {
    Accepted,
    TooShort,       // fewer than the 32 header bytes
    NoBlocks,       // block count 0: nothing to write, so no update could succeed
    TooManyBlocks,  // block count over kMaxBlocks
    Truncated,      // fewer bytes than the header's block count needs
};

// Reads the header and, if the image is accepted, copies its blocks into
// image.blocks. Never reads past bytes.size().
ParseResult ParseFirmwareImage(std::span<const std::uint8_t> bytes, FirmwareImage& image);

// Bytes an image with this many blocks needs, header included.
constexpr std::size_t ImageSizeFor(std::size_t blockCount) { return kImageHeaderSize + kBlockSize * blockCount; }

// The device title up to its first NUL.
std::u16string_view DeviceTitle(const FirmwareImage& image);

// "  Обновление ПО " followed by the device title.
std::u16string MainWindowCaption(const FirmwareImage& image);
