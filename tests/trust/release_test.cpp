// A slot's seal read and judged against trusted keys, the same on both systems.

#include <gtest/gtest.h>

#include "image_release.h"
#include "image_slot.h"
#include "manifest.h"
#include "p256_vectors.h"
#include "release_vectors.h"

namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::vector<std::uint8_t> Hex(std::string_view hex) { return *BytesOfHex(hex); }

TrustedKeys Keys(std::initializer_list<std::string_view> ders, bool vectorKey) {
    TrustedKeys keys;
    if (vectorKey) keys.keys.push_back(*ReadP256Key(Bytes(kVectorKeyPem)));
    for (const auto der : ders) keys.keys.push_back(*ReadP256Key(Hex(der)));
    return keys;
}

std::vector<std::uint8_t> GoodSlot() {
    return VectorSlot(VectorImage(), SealBytes(Bytes(kManifestV108), Hex(kSignatureV108)));
}

TEST(Release, ASignedSlotIsCheckedByItsKeyAmongOthersAndNamedWithout) {
    const auto slot = GoodSlot();
    EXPECT_EQ(SlotImage(slot).size(), VectorImage().size());
    const auto checked = CheckImageRelease(slot, Keys({kVectorOtherKeyDer}, true));
    EXPECT_EQ(ReleaseText(checked), "signed by 330ea64964cae105, release V1.08, checked");
    const auto unchecked = CheckImageRelease(slot, TrustedKeys{});
    EXPECT_EQ(unchecked.verdict, TrustVerdict::NotChecked);
    EXPECT_EQ(ReleaseText(unchecked), "signed by 330ea64964cae105, release V1.08, no trusted keys here, not checked");
    // Today's slot, and a slot whose image reaches up to the trailer.
    EXPECT_EQ(ReleaseText(CheckImageRelease(VectorSlot(VectorImage(), {}), TrustedKeys{})), "unsigned");
    EXPECT_EQ(ReleaseText(CheckImageRelease(VectorSlot(std::vector<std::uint8_t>(4096, 1), {}), TrustedKeys{})),
              "unsigned");
}

// Each fault refused with trusted keys, named as it is without.
TEST(Release, FaultsAreRefusedWithTheirReasonUnderTrustedKeys) {
    const auto good = GoodSlot();
    const std::size_t sealAt = 4096 - kSealFooterSize - 70 - kManifestV108.size();
    const auto changed = [&](std::size_t at) {
        auto slot = good;
        slot[at] ^= 0x01;
        return slot;
    };
    const struct {
        const char* name;
        std::vector<std::uint8_t> slot;
        TrustedKeys keys;
        std::string refusal;  // its start
        TrustVerdict without;
    } cases[] = {
        {"unsigned", VectorSlot(VectorImage(), {}), Keys({}, true), "the image is unsigned", TrustVerdict::Unsigned},
        {"a foreign key", good, Keys({kVectorOtherKeyDer}, false),
         "the image is signed by key 330ea64964cae105, which is not trusted here", TrustVerdict::NotChecked},
        {"a byte of the image", changed(40), Keys({}, true), "the image is not the one key 330ea64964cae105 signed",
         TrustVerdict::NotChecked},
        {"a byte of the manifest's release", changed(sealAt + kManifestV108.find("V1.08") + 4), Keys({}, true),
         "the image's signature by key 330ea64964cae105 does not verify", TrustVerdict::NotChecked},
        {"a byte of the signature", changed(sealAt + kManifestV108.size() + 40), Keys({}, true),
         "the image's signature by key 330ea64964cae105 does not verify", TrustVerdict::NotChecked},
        {"another release's signature", VectorSlot(VectorImage(), SealBytes(Bytes(kManifestV108), Hex(kSignatureV107))),
         Keys({}, true), "the image's signature by key 330ea64964cae105 does not verify", TrustVerdict::NotChecked},
        {"a cut slot", std::vector<std::uint8_t>(good.begin(), good.end() - 1), Keys({}, true),
         "the image is refused: its image slot is cut short", TrustVerdict::Unsigned},
        {"an unsafe folder", good, TrustedKeys{"k", {}, "the trusted keys' folder k may be written by others"},
         "the trusted keys' folder k may be written", TrustVerdict::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = CheckImageRelease(c.slot, c.keys);
        EXPECT_EQ(refused.verdict, TrustVerdict::Refused);
        EXPECT_EQ(refused.reason.substr(0, c.refusal.size()), c.refusal);
        EXPECT_EQ(CheckImageRelease(c.slot, c.keys.unsafe.empty() ? TrustedKeys{} : c.keys).verdict, c.without);
    }
}

// Cut and garbled seals: refused with a reason, never read past the slot.
TEST(Release, CutOrGarbledSealsAreRefusedNeverReadOutOfBounds) {
    const auto good = GoodSlot();
    const std::size_t footerAt = 4096 - kSealFooterSize;
    const auto with = [&](std::size_t at, std::uint8_t value) {
        auto slot = good;
        slot[at] = value;
        return slot;
    };
    const struct {
        const char* name;
        std::vector<std::uint8_t> slot;
    } cases[] = {
        {"footer's mark", with(footerAt, 'X')},
        {"manifest size huge", with(footerAt + 11, 0x80)},
        {"manifest size zero",
         [&] {
             auto s = with(footerAt + 8, 0);
             s[footerAt + 9] = 0;
             return s;
         }()},
        {"manifest size over the image", with(footerAt + 9, 0x0f)},
        {"signature size huge", with(footerAt + 12, 0xff)},
        {"signature size zero", with(footerAt + 12, 0)},
        {"manifest not JSON", with(footerAt - 70 - kManifestV108.size(), '[')},
        {"manifest's last brace", with(footerAt - 70 - 2, ' ')},
        {"trailer's length past capacity", with(4096 + kSlotLengthAt + 2, 0x01)},
        {"slot only a trailer", std::vector<std::uint8_t>(good.end() - kSlotTrailerSize, good.end())},
        {"nothing", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto release = CheckImageRelease(c.slot, Keys({}, true));
        EXPECT_EQ(release.verdict, TrustVerdict::Refused);
        EXPECT_FALSE(release.reason.empty());
    }
    // Every cut of the slot's end, and every byte of its seal and its trailer's sizes changed.
    for (std::size_t cut = 1; cut < 400; ++cut) {
        const std::vector<std::uint8_t> slot(good.begin(), good.end() - static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(CheckImageRelease(slot, Keys({}, true)).verdict, TrustVerdict::Refused) << cut;
    }
    for (std::size_t at = footerAt - 70 - kManifestV108.size(); at < 4096 + kSlotLengthAt + 4; ++at) {
        if (at == 4096) at += kSlotCapacityAt;
        for (const std::uint8_t value : {0x00, 0x7f, 0xff}) {
            if (good[at] == value) continue;
            const auto release = CheckImageRelease(with(at, value), Keys({}, true));
            EXPECT_EQ(release.verdict, TrustVerdict::Refused) << at;
        }
    }
}

TEST(Release, ManifestsRoundTripAndAreReadStrictly) {
    const auto read = ReadManifest(Bytes(kManifestV108));
    ASSERT_TRUE(read.Ok()) << read.Reason();
    EXPECT_EQ(read->release, "V1.08");
    EXPECT_EQ(read->blocks, 1);
    EXPECT_EQ(read->title, "TEST");
    const auto written = ManifestBytes(*read);
    EXPECT_EQ(std::string(written.begin(), written.end()), kManifestV108);
    const std::string good(kManifestV108);
    const auto replaced = [&](std::string_view from, std::string_view to) {
        std::string text = good;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string refused[] = {
        replaced("\"brivane_manifest\":1", "\"brivane_manifest\":2"),
        replaced("\"blocks\":1,", ""),
        replaced("\"blocks\":1", "\"blocks\":-1"),
        replaced("\"blocks\":1", "\"blocks\":\"1\""),
        replaced("\"key\":\"330ea64964cae105\"", "\"key\":\"330ea64964cae10\""),
        replaced("V1.08", ""),
        replaced("V1.08", std::string(65, 'v')),
        replaced("V1.08", "V1\\u0008"),
        replaced("\"title\"", "\"extra\":0,\"title\""),
        replaced("7579", "757g"),
        "[]",
        std::string(3000, ' '),
    };
    for (const auto& text : refused) EXPECT_FALSE(ReadManifest(Bytes(text)).Ok()) << text;
}

}  // namespace
