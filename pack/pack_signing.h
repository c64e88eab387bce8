#pragma once
// brivane-pack's signing: a manifest of the image signed from a PEM key, or
// in two steps for a key kept elsewhere (the manifest out, its signature in),
// and new key pairs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware_image.h"
#include "result.h"

struct SigningOptions {
    std::string key, release, keyPassEnv, signer, manifestOut, manifest, signature, newKey;
    // Whether any of them asks for signing (or for the manifest alone).
    bool Signs() const { return !key.empty() || !manifest.empty() || !manifestOut.empty(); }
};

// Why the options do not go together, or nothing.
std::string SigningOptionsFault(const SigningOptions& options);

// What the slot carries of a signed image: the image as signed (the file's
// own bytes, the zeros after its blocks left out) and the seal after it.
struct SealedImage {
    std::vector<std::uint8_t> image, seal;
    std::string sha256, said;  // said: "signed by KEY, release NAME"
};

// The image's bytes as they are signed: up to its last block when only zeros follow.
std::span<const std::uint8_t> SignedImageBytes(std::span<const std::uint8_t> file, const FirmwareImage& image);

// Signs (--key) or takes the signature (--manifest, --signature), checked before anything is written.
Result<SealedImage> SealImage(const SigningOptions& options, std::span<const std::uint8_t> file,
                              const FirmwareImage& image);

// --manifest-out: the manifest and its digest written; what to say.
Result<std::string> WriteManifestOut(const SigningOptions& options, std::span<const std::uint8_t> file,
                                     const FirmwareImage& image);

// --new-key: the pair written; what to say.
Result<std::string> MakeKeyPair(const SigningOptions& options);
