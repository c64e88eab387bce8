/*
 * Builds what a signed image carries: a manifest holding the image's digest, a P-256 signature
 * over the manifest's bytes, and a seal made of both. SealImage either signs with a local key or
 * hands over to TakeSignature, which checks a manifest and signature made elsewhere;
 * WriteManifestOut produces the manifest for that second route. Both routes cut the file with
 * SignedImageBytes first, so they digest the same bytes. SigningOptionsFault has to pass
 * beforehand, because the later functions choose their branch by which option is filled and do not
 * check combinations again.
 */
#include "pack_signing.h"

#include <algorithm>
#include <cstdlib>

#include "console.h"
#include "image_slot.h"
#include "manifest.h"
#include "p256.h"
#include "sha256.h"
#include "signing.h"
#include "text.h"

namespace {

// 16 KiB, the most that is read of a key, manifest or signature file.
constexpr std::size_t kSmallFileMax = 16 * 1024;

// The word in what goes into the failure text, so each caller's message tells which of the files
// could not be read.
Result<std::vector<std::uint8_t>> ReadSmall(const std::string& path, const char* what) {
    auto bytes = ReadRegularFile(path, kSmallFileMax);
    if (!bytes)
        return Result<std::vector<std::uint8_t>>::Failure("cannot read " + std::string(what) + " " + Printable(path) +
                                                          ": " + bytes.Reason());
    return bytes;
}

Result<P256Key> ReadSigner(const std::string& path) {
    const auto bytes = ReadSmall(path, "the signer's key");
    if (!bytes) return Result<P256Key>::Failure(bytes.Reason());
    auto key = ReadP256Key(*bytes);
    if (!key) return Result<P256Key>::Failure("the signer's key " + Printable(path) + ": " + key.Reason());
    return key;
}

// The length recorded is the image's own iLength, not the size of signedBytes, while the digest
// covers signedBytes. ManifestTimeNow is asked on each call, so two runs over one image can give
// different manifest bytes.
Manifest ManifestOf(std::span<const std::uint8_t> signedBytes, const FirmwareImage& image, const std::string& release,
                    const std::string& key) {
    return Manifest{Sha256Hex(signedBytes), ToUtf8(DeviceTitle(image)), image.iLength, release, ManifestTimeNow(), key};
}

// The passphrase of an encrypted key: from the variable named, or asked on the terminal.
Result<std::string> Passphrase(const SigningOptions& options, const std::string& prompt) {
    // The prompt matters only on this path; with a variable named, the terminal is not used.
    if (options.keyPassEnv.empty()) return AskOnTerminal(prompt);
    const char* value = std::getenv(options.keyPassEnv.c_str());
    // An empty value counts as unset, so a caller that named a variable does not go on with an
    // empty passphrase.
    if (!value || !*value) return Result<std::string>::Failure("the variable " + options.keyPassEnv + " is not set");
    return std::string(value);
}

// Copies the span into the result, so a SealedImage does not depend on the file buffer it was cut
// from.
SealedImage Sealed(std::span<const std::uint8_t> signedBytes, const std::vector<std::uint8_t>& manifest,
                   const P256Signature& signature, const Manifest& read) {
    return SealedImage{{signedBytes.begin(), signedBytes.end()},
                       SealBytes(manifest, signature),
                       read.sha256,
                       "signed by " + read.key + ", release " + read.release};
}

// The two steps' second: a manifest and signature made elsewhere, checked against this image and the signer.
Result<SealedImage> TakeSignature(const SigningOptions& options, std::span<const std::uint8_t> signedBytes) {
    using Taken = Result<SealedImage>;
    const auto signer = ReadSigner(options.signer);
    if (!signer) return Taken::Failure(signer.Reason());
    const auto manifest = ReadSmall(options.manifest, "the manifest");
    if (!manifest) return Taken::Failure(manifest.Reason());
    const auto read = ReadManifest(*manifest);
    if (!read) return Taken::Failure(Printable(options.manifest) + ": " + read.Reason());
    // The digest is taken again from this image, so a manifest of a different build stops here,
    // before its signature is even read.
    if (read->sha256 != Sha256Hex(signedBytes))
        return Taken::Failure("the manifest " + Printable(options.manifest) + " is of another image");
    // Compared ahead of the signature so that a mix-up of keys gets a message with both ids
    // instead of a bare verification failure.
    if (read->key != signer->id)
        return Taken::Failure("the manifest names key " + read->key + ", the signer is key " + signer->id);
    const auto bytes = ReadSmall(options.signature, "the signature");
    if (!bytes) return Taken::Failure(bytes.Reason());
    const auto signature = ReadP256Signature(*bytes);
    if (!signature) return Taken::Failure(Printable(options.signature) + ": " + signature.Reason());
    // The signature is checked over the manifest exactly as read from disk, and those same bytes
    // go into the seal. Writing the manifest again from its parsed fields could change a byte and
    // void the signature.
    if (!VerifyP256(*signer, *manifest, *signature))
        return Taken::Failure("the signature " + Printable(options.signature) + " is not key " + signer->id +
                              "'s of the manifest " + Printable(options.manifest));
    return Sealed(signedBytes, *manifest, *signature, *read);
}

}  // namespace

// The checks run from the widest to the narrowest: how many ways of signing are named, then what
// each way needs. The later ones rely on the earlier; past the ways tests exactly one of the three
// is set.
std::string SigningOptionsFault(const SigningOptions& options) {
    // Each !empty() counts as 0 or 1, so --key together with --manifest gives 2 and is refused
    // below.
    const int ways = !options.key.empty() + !options.manifest.empty() + !options.manifestOut.empty();
    if (!options.newKey.empty()) return ways > 0 ? "--new-key makes a key pair and packs nothing" : "";
    if (ways > 1) return "sign with one of --key, --manifest-out and --manifest";
    if (ways == 0)
        return options.release.empty() && options.signer.empty() && options.signature.empty()
                   ? ""
                   : "--release, --signer and --signature go with --key, --manifest-out or --manifest";
    if (!options.manifest.empty()) {
        if (options.signature.empty() || options.signer.empty()) return "--manifest needs --signature and --signer";
        if (!options.release.empty())
            return "the manifest names the release: --release goes with --key or --manifest-out";
        return {};
    }
    // Reached only for --key and --manifest-out, where the release name comes from the command
    // line and goes into a new manifest.
    if (const auto fault = ReleaseNameFault(options.release); !fault.empty())
        return options.release.empty() ? "name the release (--release NAME)" : "--release: " + fault;
    if (!options.manifestOut.empty() && options.signer.empty()) return "--manifest-out needs --signer PUB.pem";
    if (!options.key.empty() && !options.signer.empty()) return "--key signs with its own public key: no --signer";
    if (!options.signature.empty()) return "--signature goes with --manifest";
    return {};
}

// Drops the padding after the image's own size only if every byte of it is zero. With an own size
// of 1000 and a file of 1024, 24 zeros give the first 1000 bytes, but a single other byte among
// them keeps all 1024. The result is a view into file, which must outlive it.
std::span<const std::uint8_t> SignedImageBytes(std::span<const std::uint8_t> file, const FirmwareImage& image) {
    const std::size_t own = ImageSizeFor(static_cast<std::size_t>(image.iLength));
    // Also keeps subspan and first below within the file.
    if (own >= file.size()) return file;
    const auto rest = file.subspan(own);
    return std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; }) ? file.first(own) : file;
}

Result<SealedImage> SealImage(const SigningOptions& options, std::span<const std::uint8_t> file,
                              const FirmwareImage& image) {
    using Signed = Result<SealedImage>;
    const auto signedBytes = SignedImageBytes(file, image);
    if (!options.manifest.empty()) return TakeSignature(options, signedBytes);
    // The passphrase is handed over as a callback, so asking for it is left to OpenSigningKey.
    const auto key =
        OpenSigningKey(options.key, [&] { return Passphrase(options, "Passphrase of " + options.key + ": "); });
    if (!key) return Signed::Failure(key.Reason());
    const Manifest manifest = ManifestOf(signedBytes, image, options.release, (*key)->Public().id);
    const auto bytes = ManifestBytes(manifest);
    const auto signature = (*key)->Sign(bytes);
    // The fresh signature is verified with the key's own public half before anything is returned,
    // so a key that signs wrongly fails here and not at whoever reads the seal.
    if (!signature || !VerifyP256((*key)->Public(), bytes, *signature))
        return Signed::Failure("the key " + Printable(options.key) + " made no signature that verifies");
    return Sealed(signedBytes, bytes, *signature, manifest);
}

Result<std::string> WriteManifestOut(const SigningOptions& options, std::span<const std::uint8_t> file,
                                     const FirmwareImage& image) {
    using Written = Result<std::string>;
    const auto signer = ReadSigner(options.signer);
    if (!signer) return Written::Failure(signer.Reason());
    const auto bytes = ManifestBytes(ManifestOf(SignedImageBytes(file, image), image, options.release, signer->id));
    // The digest is of the manifest, not of the image: 64 hex digits and a newline, without a file
    // name.
    const std::string digest = Sha256Hex(bytes) + "\n";
    const std::string sums = options.manifestOut + ".sha256";
    if (const Status saved = WriteFileWhole(options.manifestOut, bytes); !saved)
        return Written::Failure("cannot write " + Printable(options.manifestOut) + ": " + saved.Reason());
    // Written second, so a failure here leaves the manifest already on disk.
    if (const Status saved = WriteFileWhole(sums, std::vector<std::uint8_t>(digest.begin(), digest.end())); !saved)
        return Written::Failure("cannot write " + Printable(sums) + ": " + saved.Reason());
    return "wrote " + Printable(options.manifestOut) + " (release " + options.release + ", key " + signer->id +
           ") and its SHA-256 to " + Printable(sums) + "; sign it with ECDSA P-256 and SHA-256, then pack with " +
           "--manifest, --signature and --signer\n";
}

// Without a variable named, the passphrase stays empty and the pair is reported as unencrypted;
// the terminal is not asked.
Result<std::string> MakeKeyPair(const SigningOptions& options) {
    std::string passphrase;
    if (!options.keyPassEnv.empty()) {
        auto given = Passphrase(options, {});
        if (!given) return Result<std::string>::Failure(given.Reason());
        passphrase = std::move(*given);
    }
    const auto id = WriteNewKeyPair(options.newKey, passphrase);
    // Done before id is looked at, so this string is cleared when the writing failed too.
    WipeSecret(passphrase);
    if (!id) return Result<std::string>::Failure(id.Reason());
    return "wrote " + Printable(options.newKey) + ".key.pem (" +
           (options.keyPassEnv.empty() ? "unencrypted" : "encrypted") + ", readable by its owner only) and " +
           Printable(options.newKey) + ".pub.pem: key " + *id + "\n";
}
