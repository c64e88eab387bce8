// The same vectors for the Linux check and, under Wine, the Windows one.

#include "p256.h"

#include <gtest/gtest.h>

#include "p256_vectors.h"

namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> Hex(std::string_view hex) {
    auto bytes = BytesOfHex(hex);
    EXPECT_TRUE(bytes.Ok()) << hex;
    return bytes ? *bytes : std::vector<std::uint8_t>{};
}

TEST(P256, SignatureVectorsVerifyFailOrAreRefused) {
    const auto key = ReadP256Key(Bytes(kVectorKeyPem));
    ASSERT_TRUE(key.Ok()) << key.Reason();
    EXPECT_EQ(key->id, kVectorKeyId);
    const auto message = Bytes(kVectorMessage);
    for (const auto& vector : kSignatureVectors) {
        SCOPED_TRACE(vector.name);
        const auto signature = ReadP256Signature(Hex(vector.hex));
        if (vector.expect == Expect::Refused) {
            EXPECT_FALSE(signature.Ok());
            continue;
        }
        ASSERT_TRUE(signature.Ok()) << signature.Reason();
        EXPECT_EQ(VerifyP256(*key, message, *signature), vector.expect == Expect::Verifies);
        // A good signature is no good for a message one byte off.
        auto changed = message;
        changed.back() ^= 1;
        EXPECT_FALSE(VerifyP256(*key, changed, *signature));
    }
}

TEST(P256, AGoodSignatureFailsUnderAnotherKey) {
    const auto other = ReadP256Key(Hex(kVectorOtherKeyDer));
    ASSERT_TRUE(other.Ok()) << other.Reason();
    EXPECT_NE(other->id, kVectorKeyId);
    const auto signature = ReadP256Signature(Hex(kSignatureVectors[0].hex));
    ASSERT_TRUE(signature.Ok());
    EXPECT_FALSE(VerifyP256(*other, Bytes(kVectorMessage), *signature));
}

TEST(P256, DerIsWrittenAsOpenSslWritesIt) {
    for (const auto& vector : kSignatureVectors) {
        if (vector.expect == Expect::Refused || vector.hex.substr(0, 2) != "30") continue;
        const auto signature = ReadP256Signature(Hex(vector.hex));
        ASSERT_TRUE(signature.Ok()) << vector.name;
        EXPECT_EQ(HexOf(P256SignatureDer(*signature)), vector.hex) << vector.name;
    }
}

TEST(P256, KeysOtherThanAnUncompressedP256PublicKeyAreRefused) {
    const std::string pem(kVectorKeyPem);
    std::string notBase64 = pem, tooLong = pem;
    notBase64[40] = '*';
    tooLong.append(5000, '\n');
    auto der = Hex(kVectorOtherKeyDer);
    auto offCurve = der;
    offCurve.back() ^= 1;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool reads;
    } cases[] = {
        {"PEM", Bytes(pem), true},
        {"DER", der, true},
        {"nothing", {}, false},
        {"a private key", Bytes("-----BEGIN PRIVATE KEY-----\nMIGHAgEA\n-----END PRIVATE KEY-----\n"), false},
        {"no END line", Bytes(pem.substr(0, pem.size() - 26)), false},
        {"a character not base64", Bytes(notBase64), false},
        {"DER cut", std::vector<std::uint8_t>(der.begin(), der.end() - 1), false},
        {"another curve's OID",
         [&] {
             auto b = der;
             b[22] ^= 1;
             return b;
         }(),
         false},
        {"a compressed point",
         [&] {
             auto b = der;
             b[26] = 0x02;
             return b;
         }(),
         false},
        {"PEM too long", Bytes(tooLong), false},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadP256Key(c.bytes).Ok(), c.reads) << c.name;
    // Off the curve: read, but it verifies nothing.
    const auto key = ReadP256Key(offCurve);
    ASSERT_TRUE(key.Ok());
    const auto signature = ReadP256Signature(Hex(kSignatureVectors[0].hex));
    EXPECT_FALSE(VerifyP256(*key, Bytes(kVectorMessage), *signature));
}

}  // namespace
