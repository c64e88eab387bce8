#include "firmware_image.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "firmware_resource.h"
#include "image_slot.h"

namespace {

std::vector<std::uint8_t> ImageBytes(unsigned count, std::string_view title, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0);
    bytes[0] = static_cast<std::uint8_t>(count & 0xFF);
    bytes[1] = static_cast<std::uint8_t>(count >> 8);
    for (std::size_t i = 0; i < title.size() && i < kTitleSize; ++i) bytes[2 + i] = static_cast<std::uint8_t>(title[i]);
    for (std::size_t i = kImageHeaderSize; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 68);
    return bytes;
}

std::vector<std::uint8_t> ImageWithBlocks(unsigned count, std::string_view title = "T") {
    return ImageBytes(count, title, ImageSizeFor(count));
}

// Marks every slot so a test can tell that nothing was copied.
std::unique_ptr<FirmwareImage> FreshImage() {
    auto image = std::make_unique<FirmwareImage>();
    for (auto& block : image->blocks) block.fill(0xEE);
    return image;
}

TEST(DeviceTitle, FollowsTheHeaderBytes) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> titleBytes;  // header bytes 2.., rest zero
        std::u16string shown;
        std::u16string stored;
    };
    std::vector<std::uint8_t> full30(30, 'A');
    std::vector<std::uint8_t> chars29(29, 'B');
    const std::vector<Case> cases = {
        {"delivered",
         {'R', 'V', '2', '7', '0', '-', '4', 'K', '_', 'V', '1', '.', '0', '7'},
         u"RV270-4K_V1.07",
         std::u16string(u"RV270-4K_V1.07") + u'\0' + u"xxx"},
        {"empty", {}, u"", std::u16string(1, u'\0') + u"xxx"},
        {"29 characters then zero", chars29, std::u16string(29, u'B'), std::u16string(29, u'B') + u'\0' + u"xxx"},
        {"30 characters, no zero", full30, std::u16string(30, u'A') + u"xxx", std::u16string(30, u'A') + u"xxx"},
        {"byte 0xC0 widens to U+FFC0",
         {'a', 0xC0, 0x80, 0xFF, 0x7F},
         u"a\uFFC0\uFF80\uFFFF\u007F",
         std::u16string(u"a\uFFC0\uFF80\uFFFF\u007F") + u'\0' + u"xxx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = ImageWithBlocks(1);
        std::fill(bytes.begin() + 2, bytes.begin() + 32, 0);
        std::copy(c.titleBytes.begin(), c.titleBytes.end(), bytes.begin() + 2);
        auto image = FreshImage();
        ASSERT_EQ(ParseFirmwareImage(bytes, *image), ParseResult::Accepted);
        EXPECT_EQ(DeviceTitle(*image), c.shown);
        EXPECT_EQ(image->deviceTitle, c.stored);
        EXPECT_EQ(MainWindowCaption(*image), u"  Обновление ПО " + c.shown);
    }
}

TEST(ParseFirmwareImage, BlockCountLimits) {
    struct Case {
        std::uint8_t low, high;
        int count;
        ParseResult result;
    };
    const std::vector<Case> cases = {
        {0x00, 0x00, 0, ParseResult::NoBlocks},  // nothing to write: no update could succeed
        {0x01, 0x00, 1, ParseResult::Accepted},
        {0x00, 0x01, 256, ParseResult::Accepted},  // little-endian: not 1
        {0xFF, 0x0F, 4095, ParseResult::Accepted},
        {0x00, 0x10, 4096, ParseResult::TooManyBlocks},
        {0xFF, 0xFF, 65535, ParseResult::TooManyBlocks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        // Large enough for the count, so only the limit decides.
        auto bytes = ImageWithBlocks(std::min(c.count, 4096), "TITLE");
        bytes[0] = c.low;
        bytes[1] = c.high;
        auto image = FreshImage();
        EXPECT_EQ(ParseFirmwareImage(bytes, *image), c.result);
        EXPECT_EQ(image->iLength, c.count);
        EXPECT_EQ(DeviceTitle(*image), u"TITLE");  // the title stands even when refused
        const bool copied = image->blocks[0][0] != 0xEE;
        EXPECT_EQ(copied, c.result == ParseResult::Accepted && c.count > 0);
        if (c.count == 4095) {
            EXPECT_TRUE(std::equal(image->blocks[4094].begin(), image->blocks[4094].end(),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(ImageSizeFor(4094))));
            EXPECT_EQ(image->blocks[4095][0], 0xEE);  // the spare slot is never filled
        }
    }
}

TEST(ParseFirmwareImage, CopiesEachBlockFromItsOffset) {
    const auto bytes = ImageBytes(3, "X", ImageSizeFor(3) + 100);
    auto image = FreshImage();
    ASSERT_EQ(ParseFirmwareImage(bytes, *image), ParseResult::Accepted);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(std::equal(image->blocks[i].begin(), image->blocks[i].end(),
                               bytes.begin() + static_cast<std::ptrdiff_t>(32 + 68 * i)));
    }
    EXPECT_EQ(image->blocks[3][0], 0xEE);
}

TEST(ParseFirmwareImage, RefusesShortImagesWithoutReadingPastThem) {
    // Exactly sized heap buffers, so the address sanitizer catches any read beyond.
    struct Case {
        std::size_t size;
        ParseResult result;
    };
    const std::vector<Case> cases = {
        {0, ParseResult::TooShort},
        {31, ParseResult::TooShort},
        {ImageSizeFor(10) - 1, ParseResult::Truncated},
        {ImageSizeFor(10) - 68, ParseResult::Truncated},
        {ImageSizeFor(10), ParseResult::Accepted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto full = ImageWithBlocks(10, "SHORT");
        auto exact = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(c.size, 1));
        std::copy_n(full.begin(), c.size, exact.get());
        auto image = FreshImage();
        image->deviceTitle = u"xxx";
        EXPECT_EQ(ParseFirmwareImage({exact.get(), c.size}, *image), c.result);
        if (c.result != ParseResult::Accepted) {
            EXPECT_EQ(image->blocks[0][0], 0xEE);
        }
        if (c.result == ParseResult::TooShort) {
            EXPECT_EQ(image->deviceTitle, u"xxx");
        }
    }
}

class FakeResource : public FirmwareResource {
public:
    int failAt = 0;  // 1 to 4: that step fails; 0: none does
    std::vector<std::uint8_t> bytes;

    const void* ModuleHandle() const override { return failAt == 1 ? nullptr : this; }
    const void* Find(const void* module) const override { return failAt == 2 ? nullptr : module; }
    const void* Load(const void*, const void* found) const override { return failAt == 3 ? nullptr : found; }
    std::span<const std::uint8_t> Lock(const void*) const override {
        if (failAt == 4) return {};
        return bytes;
    }
};

TEST(LoadFirmwareImage, EachFailedStepHasItsTextAndLeavesThePlaceholderTitle) {
    const std::vector<std::string> texts = {"Failed to GetModuleHandle", "Failed to FindResource",
                                            "Failed to LoadResource", "Failed to LockResource"};
    for (int step = 1; step <= 4; ++step) {
        SCOPED_TRACE(step);
        FakeResource resource;
        resource.failAt = step;
        resource.bytes = ImageWithBlocks(2, "DEV");
        auto image = FreshImage();
        const auto outcome = LoadFirmwareImage(*image, resource);
        EXPECT_FALSE(outcome);
        EXPECT_EQ(outcome.Reason(), texts[static_cast<std::size_t>(step - 1)]);
        EXPECT_EQ(image->iLength, 0);
        EXPECT_EQ(MainWindowCaption(*image), u"  Обновление ПО xxx");
    }
}

TEST(LoadFirmwareImage, RefusalsNameTheirReason) {
    FakeResource resource;
    resource.bytes = ImageWithBlocks(4096, "BIG");
    auto image = FreshImage();
    auto outcome = LoadFirmwareImage(*image, resource);
    EXPECT_FALSE(outcome);
    EXPECT_EQ(outcome.Reason(), "Failed to stData.iLength");
    EXPECT_EQ(image->iLength, 4096);
    EXPECT_EQ(DeviceTitle(*image), u"BIG");

    resource.bytes = ImageWithBlocks(5, "CUT");
    resource.bytes.resize(100);
    outcome = LoadFirmwareImage(*image, resource);
    EXPECT_FALSE(outcome);
    EXPECT_EQ(outcome.Reason(), "Failed to read the firmware image: 100 bytes, but its 5 blocks need 372");

    resource.bytes = ImageWithBlocks(0, "NONE");
    outcome = LoadFirmwareImage(*image, resource);
    EXPECT_FALSE(outcome) << "an image with nothing to write would end every update in success";
    EXPECT_EQ(outcome.Reason(), "Failed to read the firmware image: it holds no blocks");

    resource.bytes = ImageWithBlocks(5, "OK");
    outcome = LoadFirmwareImage(*image, resource);
    EXPECT_TRUE(outcome);
}

TEST(EmbeddedFirmware, IsTheDeliveredImage) {
    const auto located = FindFirmwareResource(EmbeddedFirmware());
    ASSERT_EQ(located.result, LocateResult::Found);
    // The image's slot, its trailer after it: the image is the delivered file, whole.
    ASSERT_EQ(located.bytes.size(), 327680u + kSlotTrailerSize);
    EXPECT_EQ(SlotImage(located.bytes).size(), 327680u);

    auto image = FreshImage();
    const auto outcome = LoadFirmwareImage(*image, EmbeddedFirmware());
    ASSERT_TRUE(outcome) << outcome.Reason();
    EXPECT_EQ(image->iLength, 645);
    EXPECT_EQ(MainWindowCaption(*image), u"  Обновление ПО RV270-4K_V1.07");
    EXPECT_EQ(image->deviceTitle[14], u'\0');
    for (std::size_t i = 0; i < 645; ++i) {
        ASSERT_TRUE(std::equal(image->blocks[i].begin(), image->blocks[i].end(),
                               located.bytes.begin() + static_cast<std::ptrdiff_t>(32 + 68 * i)));
    }
    const auto tail = SlotImage(located.bytes).subspan(ImageSizeFor(645));
    EXPECT_EQ(tail.size(), 283788u);
    EXPECT_TRUE(std::all_of(tail.begin(), tail.end(), [](auto b) { return b == 0; }));
}

}  // namespace

#include "sha256.h"

namespace {

TEST(Sha256, KnownDigestsAcrossTheBlockBoundaries) {
    struct Case {
        std::string text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first padded chunk.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.text.data());
        EXPECT_EQ(Sha256Hex({bytes, c.text.size()}), c.digest);
    }
}

}  // namespace
