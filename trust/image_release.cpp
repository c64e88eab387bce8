#include "image_release.h"

#include <algorithm>

#include "console.h"
#include "image_slot.h"
#include "manifest.h"
#include "sha256.h"

namespace {

ImageRelease Refuse(ImageRelease release, std::string reason, std::string reasonRu) {
    release.verdict = TrustVerdict::Refused;
    release.reason = std::move(reason);
    release.reasonRu = std::move(reasonRu);
    return release;
}

std::string UnsafeRu(const TrustedKeys& keys) {
    return "доверенным ключам в " + keys.folder + " нельзя доверять: их может изменить не только владелец, " +
           "или ключ не читается";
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

std::string ReleaseTextRu(const ImageRelease& release) {
    const std::string signedBy = "подписана " + release.signer + ", выпуск " + release.release;
    switch (release.verdict) {
        case TrustVerdict::Checked:
            return signedBy + ", проверена";
        case TrustVerdict::NotChecked:
            return signedBy + ", доверенных ключей нет, не проверена";
        case TrustVerdict::Unsigned:
            return "без подписи";
        case TrustVerdict::Refused:
            break;
    }
    return "прошивка отвергнута: " + release.reasonRu;
}

ImageRelease CheckImageFileRelease(const TrustedKeys& keys) {
    if (!keys.unsafe.empty()) return Refuse({}, keys.unsafe, UnsafeRu(keys));
    if (!keys.Any()) return {};
    return Refuse({}, "the image file is unsigned: only a packed program's own image carries a signature",
                  "файл прошивки без подписи");
}

TrustedKeys ReadStationKeys(const std::string& folder) {
    return ReadTrustedKeys(folder.empty() ? DefaultTrustedKeysFolder() : folder);
}

ImageRelease CheckImageRelease(std::span<const std::uint8_t> slot, const TrustedKeys& keys) {
    ImageRelease found;
    if (!keys.unsafe.empty()) return Refuse(found, keys.unsafe, UnsafeRu(keys));
    const SlotSeal seal = ReadSlotSeal(slot);
    if (seal.kind != SlotSeal::Kind::Sealed) {
        if (!keys.Any()) return found;
        if (seal.kind == SlotSeal::Kind::None) return Refuse(found, "the image is unsigned", "без подписи");
        return Refuse(found, "the image is refused: " + seal.damage, "подпись повреждена");
    }
    const auto manifest = ReadManifest(seal.manifest);
    if (!manifest)
        return keys.Any() ? Refuse(found, "the image is refused: " + manifest.Reason(), "описание повреждено") : found;
    found.release = manifest->release;
    found.signer = manifest->key;
    found.verdict = TrustVerdict::NotChecked;
    if (!keys.Any()) return found;
    const auto key = std::find_if(keys.keys.begin(), keys.keys.end(),
                                  [&](const P256Key& trusted) { return trusted.id == manifest->key; });
    if (key == keys.keys.end())
        return Refuse(found, "the image is signed by key " + found.signer + ", which is not trusted here",
                      "ключ " + found.signer + " здесь не доверенный");
    const auto signature = ReadP256Signature(seal.signature);
    if (!signature || !VerifyP256(*key, seal.manifest, *signature))
        return Refuse(found, "the image's signature by key " + found.signer + " does not verify",
                      "подпись ключа " + found.signer + " не сходится");
    if (manifest->sha256 != Sha256Hex(SlotImage(slot)))
        return Refuse(found, "the image is not the one key " + found.signer + " signed",
                      "прошивка не та, что подписал ключ " + found.signer);
    found.verdict = TrustVerdict::Checked;
    return found;
}

CheckedNames NamesToRecord(const ImageRelease& release) {
    if (release.verdict != TrustVerdict::Checked) return {};
    return {release.release, release.signer};
}

bool TakeTrustedKey(const std::string& file, TrustedKeys& trusted) {
    constexpr std::size_t kKeyFileMax = 4096;
    constexpr std::size_t kKeysMax = 64;
    const auto bytes = ReadRegularFile(file, kKeyFileMax);
    auto key = bytes ? ReadP256Key(*bytes) : Result<P256Key>::Failure(bytes.Reason());
    if (!key || trusted.keys.size() == kKeysMax) {
        trusted.unsafe = "the trusted key " + file + " cannot be read: " + (key ? "too many keys" : key.Reason());
        return false;
    }
    trusted.keys.push_back(*key);
    return true;
}
