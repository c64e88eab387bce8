/*
 * Reads P-256 public keys and signatures into fixed-size forms and writes signatures back as DER,
 * with hex helpers beside them. A key goes from PEM through PemBody to DER, must match one exact
 * layout, and then gets its id from its hash. A signature is tried as DER, then as raw r and s,
 * and both paths end in the same range check. No curve arithmetic happens here: whether a key's
 * point lies on the curve is left to VerifyP256.
 */
#include "p256.h"

#include <algorithm>

#include "sha256.h"

namespace {

// SEQUENCE { SEQUENCE { id-ecPublicKey, prime256v1 }, BIT STRING { 0, 04 X Y } }
constexpr std::array<std::uint8_t, 27> kSpkiPrefix = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                                      0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                                      0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
// Big-endian like r and s, so that BelowOrder can compare byte by byte.
constexpr std::array<std::uint8_t, 32> kOrder = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                                                 0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                                                 0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};
// Bounds PEM text only; DER is held to its exact size instead.
constexpr std::size_t kPemMax = 4096;

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// The body between PEM's BEGIN and END lines of label, decoded.
Result<std::vector<std::uint8_t>> PemBody(std::string_view text, std::string_view label) {
    using Body = Result<std::vector<std::uint8_t>>;
    const std::string begin = "-----BEGIN " + std::string(label) + "-----";
    const std::string end = "-----END " + std::string(label) + "-----";
    const auto from = text.find(begin);
    // A missing BEGIN carries npos on, so one test below covers both lines.
    const auto to = from == std::string_view::npos ? from : text.find(end, from);
    if (to == std::string_view::npos) {
        // Matches the end of any private key label, \"EC PRIVATE KEY\" and \"ENCRYPTED PRIVATE
        // KEY\" included, to give a clearer reason.
        if (text.find("PRIVATE KEY-----") != std::string_view::npos)
            return Body::Failure("it is a private key, not a public one");
        return Body::Failure("it is no PEM public key");
    }
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    int count = 0;
    bool padded = false;
    for (const char c : text.substr(from + begin.size(), to - from - begin.size())) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
        // Once padding is seen only more padding or white space may follow; a further digit fails
        // below.
        if (c == '=') {
            padded = true;
            continue;
        }
        const int value = Base64Value(c);
        if (value < 0 || padded) return Body::Failure("its PEM text is not base64");
        // Old bits run off the top of the 32 unharmed, as fewer than 8 are ever still waiting.
        // \"MFk\" is 12, 5, 36: after two digits 773 >> 4 gives 0x30 with 4 bits left, and the
        // third gives 0x59.
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        if ((count += 6) >= 8) {
            count -= 8;
            bytes.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    return bytes;
}

bool BelowOrder(std::span<const std::uint8_t, 32> value) {
    // For big-endian numbers of equal length, byte order is numeric order; a value equal to the
    // order is not below it.
    return std::lexicographical_compare(value.begin(), value.end(), kOrder.begin(), kOrder.end());
}

bool IsZero(std::span<const std::uint8_t, 32> value) {
    return std::all_of(value.begin(), value.end(), [](std::uint8_t b) { return b == 0; });
}

// One DER INTEGER at bytes[at], positive and minimal, into 32 bytes.
bool ReadInteger(std::span<const std::uint8_t> bytes, std::size_t& at, std::span<std::uint8_t, 32> out) {
    // Tag and length byte must both be there before either is read.
    if (at + 2 > bytes.size() || bytes[at] != 0x02) return false;
    std::size_t length = bytes[at + 1];
    at += 2;
    // 33 allows for 32 bytes of value behind one zero sign byte.
    if (length == 0 || length > 33 || at + length > bytes.size()) return false;
    const std::uint8_t* value = bytes.data() + at;
    at += length;
    if (value[0] & 0x80) return false;                                    // negative
    if (length > 1 && value[0] == 0 && !(value[1] & 0x80)) return false;  // not minimal
    // Drops the sign byte; a 33-byte value without one is still too long and fails next.
    if (value[0] == 0 && length > 1) ++value, --length;
    if (length > 32) return false;
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    // Aligned to the right: 02 02 00 80 leaves 31 zeros and then 0x80.
    std::copy(value, value + length, out.end() - static_cast<std::ptrdiff_t>(length));
    return true;
}

bool ReadDer(std::span<const std::uint8_t> bytes, P256Signature& signature) {
    // Only the one-byte length form is taken. Two integers of at most 35 bytes each make 70, well
    // below 0x80.
    if (bytes.size() < 2 || bytes[0] != 0x30 || bytes[1] >= 0x80 || bytes[1] + 2u != bytes.size()) return false;
    std::size_t at = 2;
    // The reads must run in this order, as each moves at on; ending exactly at the size refuses
    // trailing bytes.
    return ReadInteger(bytes, at, std::span<std::uint8_t, 32>(signature.data(), 32)) &&
           ReadInteger(bytes, at, std::span<std::uint8_t, 32>(signature.data() + 32, 32)) && at == bytes.size();
}

void AppendInteger(std::vector<std::uint8_t>& der, std::span<const std::uint8_t, 32> value) {
    // Stops at the last byte, so that zero still yields one byte of content.
    std::size_t skip = 0;
    while (skip < 31 && value[skip] == 0) ++skip;
    // A set top bit would read as negative, so a zero goes in front: 0x80 becomes 02 02 00 80.
    const bool pad = value[skip] & 0x80;
    der.push_back(0x02);
    der.push_back(static_cast<std::uint8_t>(32 - skip + (pad ? 1 : 0)));
    if (pad) der.push_back(0);
    der.insert(der.end(), value.begin() + static_cast<std::ptrdiff_t>(skip), value.end());
}

}  // namespace

std::string P256KeyId(std::span<const std::uint8_t> spki) { return Sha256Hex(spki).substr(0, 16); }

Result<P256Key> ReadP256Key(std::span<const std::uint8_t> pemOrDer) {
    std::vector<std::uint8_t> der(pemOrDer.begin(), pemOrDer.end());
    // 0x30 opens a DER SEQUENCE, so any other first byte means PEM. Empty input skips this and
    // fails the size check below.
    if (!pemOrDer.empty() && pemOrDer[0] != 0x30) {
        if (pemOrDer.size() > kPemMax) return Result<P256Key>::Failure("it is too long for a public key");
        auto body =
            PemBody(std::string_view(reinterpret_cast<const char*>(pemOrDer.data()), pemOrDer.size()), "PUBLIC KEY");
        if (!body) return Result<P256Key>::Failure(body.Reason());
        der = std::move(*body);
    }
    // The size is tested first because the comparison reads 27 bytes of der. Those 27 and the 64
    // of the point make 91.
    if (der.size() != kP256SpkiSize || !std::equal(kSpkiPrefix.begin(), kSpkiPrefix.end(), der.begin()))
        return Result<P256Key>::Failure("it is not an ECDSA P-256 public key (uncompressed)");
    P256Key key;
    std::copy(der.begin(), der.end(), key.spki.begin());
    key.id = P256KeyId(key.spki);
    return key;
}

Result<P256Signature> ReadP256Signature(std::span<const std::uint8_t> bytes) {
    P256Signature signature{};
    if (!ReadDer(bytes, signature)) {
        if (bytes.size() != signature.size())
            return Result<P256Signature>::Failure("the signature is neither DER nor 64 bytes of r and s");
        // Overwrites all 64 bytes, so nothing stays of an r that a failed DER read had stored.
        std::copy(bytes.begin(), bytes.end(), signature.begin());
    }
    // Runs for both forms, since neither the DER reader nor the raw copy looks at the range.
    for (std::size_t half = 0; half < 2; ++half) {
        const std::span<const std::uint8_t, 32> value(signature.data() + 32 * half, 32);
        if (IsZero(value) || !BelowOrder(value))
            return Result<P256Signature>::Failure("the signature's r or s is out of range");
    }
    return signature;
}

std::vector<std::uint8_t> P256SignatureDer(const P256Signature& signature) {
    std::vector<std::uint8_t> der = {0x30, 0};
    AppendInteger(der, std::span<const std::uint8_t, 32>(signature.data(), 32));
    AppendInteger(der, std::span<const std::uint8_t, 32>(signature.data() + 32, 32));
    // The length is known only now; at most 70, it fits the single byte kept for it.
    der[1] = static_cast<std::uint8_t>(der.size() - 2);
    return der;
}

std::string HexOf(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

Result<std::vector<std::uint8_t>> BytesOfHex(std::string_view text) {
    const auto value = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    // Empty text is even and gives no bytes, which counts as success.
    if (text.size() % 2 != 0) return Result<std::vector<std::uint8_t>>::Failure("odd hex");
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = value(text[i]), low = value(text[i + 1]);
        if (high < 0 || low < 0) return Result<std::vector<std::uint8_t>>::Failure("not hex");
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}
