#include "image_file.h"

#include "console.h"
#include "sha256.h"
#include "text.h"

namespace {

// Firmware images are under 300 KiB; anything far larger is no image.
constexpr std::size_t kMaxImageFile = 16 * 1024 * 1024;

}  // namespace

Result<ImageFile> ReadImageFile(const std::string& path, FirmwareImage& image) {
    using Read = Result<ImageFile>;
    const std::string shown = Printable(path);
    auto bytes = ReadRegularFile(path, kMaxImageFile);
    if (!bytes && bytes.Code() == kFileTooLarge)
        return Read::Failure(shown + " is too large to be a firmware image (" + bytes.Reason() + ")");
    if (!bytes) return Read::Failure("cannot read " + shown + ": " + bytes.Reason());
    const std::size_t size = bytes->size();
    image.deviceTitle = u"xxx";
    switch (ParseFirmwareImage(*bytes, image)) {
        case ParseResult::Accepted: {
            ImageFile file;
            file.sha256 = Sha256Hex(*bytes);
            file.bytes = std::move(*bytes);
            return file;
        }
        case ParseResult::TooShort:
            return Read::Failure(shown + " is not a firmware image: " + std::to_string(size) +
                                 " bytes, shorter than its 32-byte header");
        case ParseResult::NoBlocks:
            return Read::Failure(shown + " holds 0 blocks; at least 1 is needed");
        case ParseResult::TooManyBlocks:
            return Read::Failure(shown + " holds " + std::to_string(image.iLength) + " blocks; at most " +
                                 std::to_string(kMaxBlocks) + " are allowed");
        case ParseResult::Truncated:
            return Read::Failure(shown + " is truncated: its " + std::to_string(image.iLength) + " blocks need " +
                                 std::to_string(ImageSizeFor(static_cast<std::size_t>(image.iLength))) +
                                 " bytes, it has " + std::to_string(size));
    }
    return Read::Failure(shown + " cannot be used");
}
