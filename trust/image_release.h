#pragma once
// What a program knows of its image's release: the release and signer its
// slot names, and whether a trusted key's signature holds them. Free of the
// record: the record and the pages take these fields as they are.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "p256.h"

enum class TrustVerdict {
    Checked,     // signed by a trusted key, and it verifies
    NotChecked,  // signed, but this station trusts no key
    Unsigned,    // no signature, and no trusted key asks for one
    Refused,     // trusted keys are here (or their folder is unsafe) and this image fails them
};

struct ImageRelease {
    std::string release;  // empty when unsigned
    std::string signer;   // the key id (16 hex), empty when unsigned
    TrustVerdict verdict = TrustVerdict::Unsigned;
    std::string reason;    // when Refused: why, one English sentence naming the key's id where there is one
    std::string reasonRu;  // the same, briefly, in Russian
};

// The release and signer a record names: only what a trusted key checked,
// so that a record never passes on a manifest's own unproved claim.
struct CheckedNames {
    std::optional<std::string> release, signer;
};
CheckedNames NamesToRecord(const ImageRelease& release);

// "signed by 3f2a9c0d11e4b7a2, release V1.08, checked", "..., no trusted keys
// here, not checked", "unsigned", or "refused: REASON".
std::string ReleaseText(const ImageRelease& release);

// The same facts in Russian (UTF-8), for the windows and the station page:
// "подписана 3f2a9c0d11e4b7a2, выпуск V1.08, проверена"; "прошивка отвергнута: ...".
std::string ReleaseTextRu(const ImageRelease& release);

// The station's trusted keys: the *.pem files of one folder.
struct TrustedKeys {
    std::string folder;
    std::vector<P256Key> keys;
    std::string unsafe;  // set: no image may be trusted, and why
    bool Any() const { return !keys.empty() || !unsafe.empty(); }
};

// /etc/brivane/keys on Linux, %ProgramData%\Brivane\keys on Windows.
std::string DefaultTrustedKeysFolder();

// A missing or empty folder holds no keys. On Linux a folder or key file that
// others than its owner and root may write, or a key file that cannot be read
// as a P-256 public key, makes the folder unsafe.
TrustedKeys ReadTrustedKeys(const std::string& folder);

// One *.pem of the folder, read bounded and added to trusted; false, with
// trusted made unsafe, when it cannot be read as a key or is one too many.
bool TakeTrustedKey(const std::string& file, TrustedKeys& trusted);

// The release the slot's image carries, judged against keys.
ImageRelease CheckImageRelease(std::span<const std::uint8_t> slot, const TrustedKeys& keys);

// An image file given instead of the built-in one: it carries no signature.
ImageRelease CheckImageFileRelease(const TrustedKeys& keys);

// The keys of folder, or of the default folder when folder is empty.
TrustedKeys ReadStationKeys(const std::string& folder);
