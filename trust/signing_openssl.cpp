/*
 * Opens, uses and creates P-256 private keys through libcrypto. OpenSigningKey reads a PEM file,
 * lets PassphraseCallback ask for a passphrase if OpenSSL needs one, and wraps the result in an
 * OpenSslKey that signs. WriteNewKeyPair builds both PEM texts in memory before WriteNew puts them
 * on disk. PublicOf serves both, and its strict reader is also what turns away keys of another
 * curve.
 */
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "console.h"
#include "signing.h"

namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

Result<P256Key> PublicOf(EVP_PKEY* pkey) {
    unsigned char* der = nullptr;
    // With der null, OpenSSL allocates the buffer, which must go back through OPENSSL_free once
    // the key is copied out.
    const int length = i2d_PUBKEY(pkey, &der);
    if (length <= 0) return Result<P256Key>::Failure("its public key cannot be written");
    auto key = ReadP256Key(std::span<const std::uint8_t>(der, static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    return key;
}

class OpenSslKey final : public SigningKey {
public:
    OpenSslKey(Pkey pkey, P256Key key) : m_pkey(std::move(pkey)), m_public(std::move(key)) {}
    const P256Key& Public() const override { return m_public; }
    Result<P256Signature> Sign(std::span<const std::uint8_t> message) const override {
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // A P-256 signature in DER takes at most 72 bytes. length goes in as the room and comes
        // back as the size used.
        std::vector<std::uint8_t> der(128);
        std::size_t length = der.size();
        if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, m_pkey.get()) != 1 ||
            EVP_DigestSign(context.get(), der.data(), &length, message.data(), message.size()) != 1)
            return Result<P256Signature>::Failure("the key did not sign");
        der.resize(length);
        // Turns OpenSSL's DER into the fixed r and s, range check included.
        return ReadP256Signature(der);
    }

private:
    Pkey m_pkey;
    P256Key m_public;
};

// Carries the question into OpenSSL's C callback and its failure back out, as the callback itself
// can return only a number.
struct AskState {
    const AskPassphrase* ask;
    std::string failure;
};

int PassphraseCallback(char* into, int size, int, void* data) {
    auto* state = static_cast<AskState*>(data);
    auto passphrase = (*state->ask)();
    if (!passphrase) {
        state->failure = passphrase.Reason();
        // A negative result makes OpenSSL give up reading the key.
        return -1;
    }
    // OpenSSL goes by the returned length, so no closing null is needed.
    const int length = static_cast<int>(std::min<std::size_t>(passphrase->size(), static_cast<std::size_t>(size)));
    std::copy_n(passphrase->data(), length, into);
    WipeSecret(*passphrase);
    return length;
}

// Writes bytes to a new file of mode, refused when one is there.
Status WriteNew(const std::string& path, const char* bytes, std::size_t size, mode_t mode) {
    // O_EXCL makes the test for an existing file and its creation one step, so no key is ever
    // overwritten.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return Failed("cannot make " + path + ": " + std::strerror(errno));
    // The umask may have taken bits from the mode given to open; this sets it exactly.
    bool written = ::fchmod(fd, mode) == 0;
    for (std::size_t at = 0; written && at < size;) {
        // write may take only part of the bytes, so the loop goes on from where it stopped.
        const ssize_t count = ::write(fd, bytes + at, size - at);
        written = count > 0;
        at += written ? static_cast<std::size_t>(count) : 0;
    }
    written = ::fsync(fd) == 0 && written;
    // close stands first so that it runs even after a failed write; a partial file is then
    // removed.
    if (::close(fd) != 0 || !written) {
        ::unlink(path.c_str());
        return Failed("cannot write " + path);
    }
    return Done{};
}

// A memory BIO's bytes into a new file, cleared after.
Status WriteBio(BIO* bio, const std::string& path, mode_t mode) {
    char* data = nullptr;
    // data points into the BIO's own memory, so it is cleared here but not freed.
    const long size = BIO_get_mem_data(bio, &data);
    const Status written = WriteNew(path, data, static_cast<std::size_t>(size), mode);
    OPENSSL_cleanse(data, static_cast<std::size_t>(size));
    return written;
}

}  // namespace

void WipeSecret(std::string& secret) {
    // Unlike a plain memset, this is not optimised away. It must come before clear, which sets the
    // size to 0.
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

Result<std::unique_ptr<SigningKey>> OpenSigningKey(const std::string& path, const AskPassphrase& ask) {
    using Opened = Result<std::unique_ptr<SigningKey>>;
    auto bytes = ReadRegularFile(path, 16 * 1024);
    if (!bytes) return Opened::Failure("cannot read the key " + path + ": " + bytes.Reason());
    AskState state{&ask, {}};
    Pkey pkey(nullptr, EVP_PKEY_free);
    {
        // The BIO reads straight from bytes without a copy, so its block ends before they are
        // cleared.
        Bio bio(BIO_new_mem_buf(bytes->data(), static_cast<int>(bytes->size())), BIO_free);
        if (bio) pkey.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, PassphraseCallback, &state));
    }
    OPENSSL_cleanse(bytes->data(), bytes->size());
    // Asked before the null test, because a failed question also leaves pkey null and would be
    // reported as a wrong passphrase.
    if (!state.failure.empty()) return Opened::Failure(state.failure);
    if (!pkey) return Opened::Failure("the key " + path + " is no PEM private key, or its passphrase is wrong");
    auto key = PublicOf(pkey.get());
    if (!key) return Opened::Failure("the key " + path + " is not an ECDSA P-256 key");
    return std::unique_ptr<SigningKey>(new OpenSslKey(std::move(pkey), std::move(*key)));
}

Result<std::string> WriteNewKeyPair(const std::string& name, const std::string& passphrase) {
    using Made = Result<std::string>;
    const Pkey pkey(EVP_EC_gen("P-256"), EVP_PKEY_free);
    if (!pkey) return Made::Failure("no key pair could be made");
    const auto key = PublicOf(pkey.get());
    if (!key) return Made::Failure(key.Reason());
    const Bio secret(BIO_new(BIO_s_mem()), BIO_free), open(BIO_new(BIO_s_mem()), BIO_free);
    // Without a cipher OpenSSL writes the private key unencrypted.
    const EVP_CIPHER* cipher = passphrase.empty() ? nullptr : EVP_aes_256_cbc();
    auto* pass = reinterpret_cast<const unsigned char*>(passphrase.data());
    if (!secret || !open ||
        PEM_write_bio_PrivateKey(secret.get(), pkey.get(), cipher, pass, static_cast<int>(passphrase.size()), nullptr,
                                 nullptr) != 1 ||
        PEM_write_bio_PUBKEY(open.get(), pkey.get()) != 1)
        return Made::Failure("the key pair could not be written");
    const std::string privatePath = name + ".key.pem", publicPath = name + ".pub.pem";
    // Looked at before the private key is written; an existing private file is caught by WriteNew
    // itself.
    if (::access(publicPath.c_str(), F_OK) == 0) return Made::Failure(publicPath + " is there already");
    if (const Status saved = WriteBio(secret.get(), privatePath, 0600); !saved) return Made::Failure(saved.Reason());
    // If the public half fails, the private one just made is removed, so no half pair stays
    // behind.
    if (const Status saved = WriteBio(open.get(), publicPath, 0644); !saved) {
        ::unlink(privatePath.c_str());
        return Made::Failure(saved.Reason());
    }
    return key->id;
}

Result<std::string> AskOnTerminal(const std::string& prompt) {
    // The terminal is opened directly, so asking works even when standard input or output is
    // redirected.
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0) return Result<std::string>::Failure("no terminal to ask the passphrase on (see --key-pass-env)");
    termios before{};
    // When the settings cannot be read, they are neither changed nor restored.
    const bool quiet = ::tcgetattr(tty, &before) == 0;
    termios silent = before;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH also drops whatever was typed before the echo went off.
    if (quiet) ::tcsetattr(tty, TCSAFLUSH, &silent);
    [[maybe_unused]] const auto shown = ::write(tty, prompt.data(), prompt.size());
    std::string passphrase;
    char c = 0;
    while (passphrase.size() < 1024 && ::read(tty, &c, 1) == 1 && c != '\n' && c != '\r') passphrase += c;
    c = 0;
    if (quiet) ::tcsetattr(tty, TCSAFLUSH, &before);
    // With the echo off the user's Enter moved no line, so one is written here.
    [[maybe_unused]] const auto ended = ::write(tty, "\n", 1);
    ::close(tty);
    return passphrase;
}
