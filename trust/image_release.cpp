#include "image_release.h"

#include <algorithm>

#include "image_slot.h"
#include "manifest.h"
#include "sha256.h"

namespace {

ImageRelease Refuse(ImageRelease release, std::string reason) {
    release.verdict = TrustVerdict::Refused;
    release.reason = std::move(reason);
    return release;
}

}  // namespace

std::string ReleaseText(const ImageRelease& release) {
    const std::string signedBy = "signed by " + release.signer + ", release " + release.release;
    switch (release.verdict) {
        case TrustVerdict::Checked:
            return signedBy + ", checked";
        case TrustVerdict::NotChecked:
            return signedBy + ", no trusted keys here, not checked";
        case TrustVerdict::Unsigned:
            return "unsigned";
        case TrustVerdict::Refused:
            break;
    }
    return "refused: " + release.reason;
}

ImageRelease CheckImageRelease(std::span<const std::uint8_t> slot, const TrustedKeys& keys) {
    ImageRelease found;
    if (!keys.unsafe.empty()) return Refuse(found, keys.unsafe);
    const SlotSeal seal = ReadSlotSeal(slot);
    if (seal.kind != SlotSeal::Kind::Sealed) {
        if (!keys.Any()) return found;
        return Refuse(found, seal.kind == SlotSeal::Kind::None ? "the image is unsigned"
                                                               : "the image is refused: " + seal.damage);
    }
    const auto manifest = ReadManifest(seal.manifest);
    if (!manifest) return keys.Any() ? Refuse(found, "the image is refused: " + manifest.Reason()) : found;
    found.release = manifest->release;
    found.signer = manifest->key;
    found.verdict = TrustVerdict::NotChecked;
    if (!keys.Any()) return found;
    const auto key = std::find_if(keys.keys.begin(), keys.keys.end(),
                                  [&](const P256Key& trusted) { return trusted.id == manifest->key; });
    if (key == keys.keys.end())
        return Refuse(found, "the image is signed by key " + found.signer + ", which is not trusted here");
    const auto signature = ReadP256Signature(seal.signature);
    if (!signature || !VerifyP256(*key, seal.manifest, *signature))
        return Refuse(found, "the image's signature by key " + found.signer + " does not verify");
    if (manifest->sha256 != Sha256Hex(SlotImage(slot)))
        return Refuse(found, "the image is not the one key " + found.signer + " signed");
    found.verdict = TrustVerdict::Checked;
    return found;
}
