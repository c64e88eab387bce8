// The check by OpenSSL's libcrypto.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

#include "p256.h"

bool VerifyP256(const P256Key& key, std::span<const std::uint8_t> message, const P256Signature& signature) {
    // d2i_PUBKEY moves the pointer it is given, so it gets a copy.
    const unsigned char* spki = key.spki.data();
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        d2i_PUBKEY(nullptr, &spki, static_cast<long>(key.spki.size())), EVP_PKEY_free);
    if (!pkey) return false;  // no point of the curve
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1) return false;
    // OpenSSL verifies ECDSA signatures in DER, so the fixed r and s are encoded again.
    const std::vector<std::uint8_t> der = P256SignatureDer(signature);
    // A mismatch gives 0 and an error may give a negative value, so only exactly 1 counts as
    // verified.
    return EVP_DigestVerify(context.get(), der.data(), der.size(), message.data(), message.size()) == 1;
}
