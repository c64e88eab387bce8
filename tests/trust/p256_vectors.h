#pragma once
// Fixed vectors, made once with the openssl CLI: two public keys (their private
// halves thrown away) and signatures over kVectorMessage, so that the Linux
// and the Windows check are held to the same answers.

#include <string_view>

constexpr std::string_view kVectorMessage = "brivane test vector: release V1.08";
constexpr std::string_view kVectorKeyPem =
    "-----BEGIN PUBLIC KEY-----\n"
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEjdwm1zC8kPyYARoLOafiX8gib/7G\n"
    "8zna2bW7cbAs8X7LuQcoviAiU9AbEqsmdNsIaEOI3/nhGHWdWXF0iZdy8w==\n"
    "-----END PUBLIC KEY-----\n";
constexpr std::string_view kVectorKeyId = "330ea64964cae105";
constexpr std::string_view kVectorOtherKeyDer =
    "3059301306072a8648ce3d020106082a8648ce3d030107034200049c02afb5cb7d5c128d06302b31cccee1848cc87bae2576b442378d"
    "fe4fd390d6b8c9354a0cc06f7c2e6955a2e1dbe63311866d71586346e8dd25445b7183e843";

enum class Expect { Verifies, Fails, Refused };

struct SignatureVector {
    const char* name;
    std::string_view hex;
    Expect expect;
};

constexpr SignatureVector kSignatureVectors[] = {
    {"DER as OpenSSL writes it, high S",
     "3046022100b739ba57bee3eb0cc849bd800128aab313ba4ba33acdb2b43c6c7f743862d8130221009f194508b7210c9dc677af4677edc1"
     "09a118d8693cf6af0e3f16d099eb3ab0a3",
     Expect::Verifies},
    {"raw r and s, high S",
     "b739ba57bee3eb0cc849bd800128aab313ba4ba33acdb2b43c6c7f743862d8139f194508b7210c9dc677af4677edc109a118d8693cf6"
     "af0e3f16d099eb3ab0a3",
     Expect::Verifies},
    {"DER, low S",
     "3045022100b739ba57bee3eb0cc849bd800128aab313ba4ba33acdb2b43c6c7f743862d813022060e6baf648def363398850b988123ef6"
     "1bce22446a20ef76b4a2fa29112874ae",
     Expect::Verifies},
    {"DER with a byte after it",
     "3046022100b739ba57bee3eb0cc849bd800128aab313ba4ba33acdb2b43c6c7f743862d8130221009f194508b7210c9dc677af4677edc1"
     "09a118d8693cf6af0e3f16d099eb3ab0a300",
     Expect::Refused},
    {"DER cut short",
     "3046022100b739ba57bee3eb0cc849bd800128aab313ba4ba33acdb2b43c6c7f743862d8130221009f194508b7210c9dc677af4677edc1"
     "09a118d8693cf6af0e3f16d099eb3ab0",
     Expect::Refused},
    {"DER whose length says one more",
     "3047022100b739ba57bee3eb0cc849bd800128aab313ba4ba33acdb2b43c6c7f743862d8130221009f194508b7210c9dc677af4677edc1"
     "09a118d8693cf6af0e3f16d099eb3ab0a3",
     Expect::Refused},
    {"DER with a needless leading zero",
     "304702220000b739ba57bee3eb0cc849bd800128aab313ba4ba33acdb2b43c6c7f743862d8130221009f194508b7210c9dc677af4677ed"
     "c109a118d8693cf6af0e3f16d099eb3ab0a3",
     Expect::Refused},
    {"DER with a negative s",
     "3045022100b739ba57bee3eb0cc849bd800128aab313ba4ba33acdb2b43c6c7f743862d81302209f194508b7210c9dc677af4677edc109"
     "a118d8693cf6af0e3f16d099eb3ab0a3",
     Expect::Refused},
    {"a signature of another message",
     "304502207ec27b8507188b89702128b2187650af8651b855a7a52bfda3aade4233cefdd2022100c01399d276b0584839c5df7b42ab201d"
     "9ffa1894a56b8031db1386596655fda7",
     Expect::Fails},
    {"another key's signature",
     "304502200b39a5737fcd841d09dae6307ce2e5b5c394fbf8f5705d2bb30e7d358783bb0a022100c3b401b848687a5d80cf34ee47077666"
     "abfbfbd47233e6aa34a7ab40544f50e5",
     Expect::Fails},
    {"r zero", "30260201000221009f194508b7210c9dc677af4677edc109a118d8693cf6af0e3f16d099eb3ab0a3", Expect::Refused},
    {"s zero",
     "b739ba57bee3eb0cc849bd800128aab313ba4ba33acdb2b43c6c7f743862d81300000000000000000000000000000000000000000000000"
     "00000000000000000",
     Expect::Refused},
    {"r the order",
     "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc6325519f194508b7210c9dc677af4677edc109a118d8693cf6"
     "af0e3f16d099eb3ab0a3",
     Expect::Refused},
    {"s the order",
     "3046022100b739ba57bee3eb0cc849bd800128aab313ba4ba33acdb2b43c6c7f743862d813022100ffffffff00000000ffffffffffffff"
     "ffbce6faada7179e84f3b9cac2fc632551",
     Expect::Refused},
    {"s above the order",
     "b739ba57bee3eb0cc849bd800128aab313ba4ba33acdb2b43c6c7f743862d813ffffffff00000000ffffffffffffffffbce6faada7179e"
     "84f3b9cac2fc632556",
     Expect::Refused},
    {"r all ones",
     "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff9f194508b7210c9dc677af4677edc109a118d8693cf6"
     "af0e3f16d099eb3ab0a3",
     Expect::Refused},
    {"63 bytes",
     "b739ba57bee3eb0cc849bd800128aab313ba4ba33acdb2b43c6c7f743862d8139f194508b7210c9dc677af4677edc109a118d8693cf6"
     "af0e3f16d099eb3ab0",
     Expect::Refused},
    {"nothing", "", Expect::Refused},
};
