// Windows signs in two steps only: the manifest out, its signature in.

#include <windows.h>

#include "signing.h"

namespace {
// Shared by OpenSigningKey and AskOnTerminal, which fail at once with it: no key file is opened
// here, so no passphrase is needed.
const char kTwoSteps[] = "brivane-pack.exe signs in two steps: --manifest-out, then --manifest with --signature";
}

void WipeSecret(std::string& secret) {
    // The compiler may not drop this call, as it may a memset; the size is read before clear
    // empties it.
    SecureZeroMemory(secret.data(), secret.size());
    secret.clear();
}

Result<std::unique_ptr<SigningKey>> OpenSigningKey(const std::string&, const AskPassphrase&) {
    return Result<std::unique_ptr<SigningKey>>::Failure(kTwoSteps);
}

Result<std::string> WriteNewKeyPair(const std::string&, const std::string&) {
    return Result<std::string>::Failure(
        "brivane-pack.exe makes no keys: make them with brivane-pack on Linux or openssl");
}

Result<std::string> AskOnTerminal(const std::string&) { return Result<std::string>::Failure(kTwoSteps); }
