// The check by Windows' own CNG (bcrypt.dll), over our SHA-256 of the message.

#include <windows.h>
// After windows.h.
#include <bcrypt.h>

#include <algorithm>

#include "p256.h"
#include "sha256.h"

bool VerifyP256(const P256Key& key, std::span<const std::uint8_t> message, const P256Signature& signature) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0))) return false;
    // The blob: its header, then the point's X and Y, the SPKI's last 64 bytes.
    std::array<std::uint8_t, sizeof(BCRYPT_ECCKEY_BLOB) + 64> blob{};
    const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&header), sizeof header, blob.begin());
    std::copy(key.spki.end() - 64, key.spki.end(), blob.begin() + sizeof header);
    BCRYPT_KEY_HANDLE handle = nullptr;
    bool verified = false;
    if (BCRYPT_SUCCESS(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &handle, blob.data(),
                                           static_cast<ULONG>(blob.size()), 0))) {
        auto digest = Sha256Digest(message);
        auto raw = signature;
        verified =
            BCRYPT_SUCCESS(BCryptVerifySignature(handle, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                                 raw.data(), static_cast<ULONG>(raw.size()), 0));
        BCryptDestroyKey(handle);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return verified;
}
