#pragma once
// The maker's side: a private key from a PEM file (OpenSSL's libcrypto, Linux
// only), and new key pairs. A private key or its passphrase is never printed,
// and every buffer that held one is cleared.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "p256.h"

// Clears a secret's bytes so that no copy stays in memory.
void WipeSecret(std::string& secret);

// A passphrase, asked for only when the key file is encrypted.
using AskPassphrase = std::function<Result<std::string>()>;

class SigningKey {
public:
    virtual ~SigningKey() = default;
    virtual const P256Key& Public() const = 0;
    virtual Result<P256Signature> Sign(std::span<const std::uint8_t> message) const = 0;
};

// The P-256 private key in the PEM file at path, or why not.
Result<std::unique_ptr<SigningKey>> OpenSigningKey(const std::string& path, const AskPassphrase& ask);

// NAME.key.pem (readable by its owner only; encrypted when passphrase is not
// empty) and NAME.pub.pem; refused when either exists. Gives the new key's id.
Result<std::string> WriteNewKeyPair(const std::string& name, const std::string& passphrase);

// A passphrase typed on the terminal with its echo off, prompt on the terminal.
Result<std::string> AskOnTerminal(const std::string& prompt);
