#pragma once
// ECDSA P-256 over SHA-256: public keys as OpenSSL writes them, signatures as
// DER or raw r||s, read here strictly and bounded; the check itself is the
// system's own code (p256_openssl.cpp, p256_cng.cpp).

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

// The one SubjectPublicKeyInfo shape a P-256 key has: uncompressed point last.
constexpr std::size_t kP256SpkiSize = 91;

struct P256Key {
    std::array<std::uint8_t, kP256SpkiSize> spki{};
    std::string id;  // first 16 hex digits of the SHA-256 of spki
};

// r then s, 32 bytes each, big-endian.
using P256Signature = std::array<std::uint8_t, 64>;

// A public key from its PEM text ("BEGIN PUBLIC KEY") or its DER bytes.
Result<P256Key> ReadP256Key(std::span<const std::uint8_t> pemOrDer);

// The key id of a SubjectPublicKeyInfo's DER bytes.
std::string P256KeyId(std::span<const std::uint8_t> spki);

// A signature as DER (nothing after it) or as raw r||s (64 bytes), with r and
// s each from 1 to below the group's order.
Result<P256Signature> ReadP256Signature(std::span<const std::uint8_t> bytes);

// The DER form of a signature, as OpenSSL writes it.
std::vector<std::uint8_t> P256SignatureDer(const P256Signature& signature);

// Whether signature is key's over message's SHA-256. The key is checked to be
// a point of the curve; a key that is not verifies nothing.
bool VerifyP256(const P256Key& key, std::span<const std::uint8_t> message, const P256Signature& signature);

// Lower-case hex of bytes, and back (nothing when text is not even hex).
std::string HexOf(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> BytesOfHex(std::string_view text);
