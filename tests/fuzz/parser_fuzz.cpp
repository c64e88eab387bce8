// The image parser on buffers of exactly the fuzzer's size, so a read past
// the end is caught by the address sanitizer.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "firmware_image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto exact = std::make_unique<std::uint8_t[]>(size);
    if (size > 0) std::memcpy(exact.get(), data, size);
    static auto image = std::make_unique<FirmwareImage>();
    image->deviceTitle = u"xxx";
    const ParseResult result = ParseFirmwareImage({exact.get(), size}, *image);
    if (result == ParseResult::Accepted) {
        // What was accepted is what the bytes say, and fits.
        if (image->iLength < 0 || image->iLength > kMaxBlocks) std::abort();
        if (ImageSizeFor(static_cast<std::size_t>(image->iLength)) > size) std::abort();
        for (int i = 0; i < image->iLength; ++i) {
            const auto& block = image->blocks[static_cast<std::size_t>(i)];
            if (std::memcmp(block.data(), exact.get() + ImageSizeFor(static_cast<std::size_t>(i)), kBlockSize) != 0)
                std::abort();
        }
        (void)MainWindowCaption(*image);
    }
    return 0;
}
