#include "firmware_image.h"

#include <algorithm>

namespace {

constexpr char16_t kCaptionPrefix[] = u"  Обновление ПО ";
constexpr char16_t kTitlePlaceholder[] = u"xxx";

// Title bytes are read as signed characters, so 0x80-0xFF become U+FF80-U+FFFF.
char16_t WidenTitleByte(std::uint8_t byte) {
    return static_cast<char16_t>(static_cast<std::int16_t>(static_cast<std::int8_t>(byte)));
}

std::u16string BuildTitle(std::span<const std::uint8_t, kTitleSize> titleBytes) {
    std::u16string title = kTitlePlaceholder;
    for (std::size_t i = 0; i < kTitleSize; ++i) {
        title.insert(title.begin() + static_cast<std::ptrdiff_t>(i), WidenTitleByte(titleBytes[i]));
        if (titleBytes[i] == 0) break;
    }
    return title;
}

}  // namespace

ParseResult ParseFirmwareImage(std::span<const std::uint8_t> bytes, FirmwareImage& image) {
    if (bytes.size() < kImageHeaderSize) return ParseResult::TooShort;

    image.iLength = bytes[0] + 256 * bytes[1];
    image.deviceTitle = BuildTitle(bytes.subspan<2, kTitleSize>());

    if (image.iLength == 0) return ParseResult::NoBlocks;
    if (image.iLength > kMaxBlocks) return ParseResult::TooManyBlocks;
    const auto count = static_cast<std::size_t>(image.iLength);
    if (bytes.size() < ImageSizeFor(count)) return ParseResult::Truncated;

    const auto* first = bytes.data() + kImageHeaderSize;
    for (std::size_t j = 0; j < count; ++j) {
        std::copy_n(first + kBlockSize * j, kBlockSize, image.blocks[j].begin());
    }
    return ParseResult::Accepted;
}

std::u16string_view DeviceTitle(const FirmwareImage& image) {
    std::u16string_view title = image.deviceTitle;
    return title.substr(0, title.find(u'\0'));
}

std::u16string MainWindowCaption(const FirmwareImage& image) {
    return std::u16string(kCaptionPrefix) + std::u16string(DeviceTitle(image));
}
