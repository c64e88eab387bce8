// Linux: keys made here, the trusted folder's rules, signing from PEM files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "image_release.h"
#include "p256_vectors.h"
#include "signing.h"

namespace fs = std::filesystem;

namespace {

class Keys : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("brivane-keys-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "trusted");
        fs::permissions(m_dir / "trusted", fs::perms(0755));
    }
    void TearDown() override { fs::remove_all(m_dir); }
    std::string Path(const std::string& name) const { return (m_dir / name).string(); }
    static mode_t Mode(const std::string& path) {
        struct stat status {};
        ::stat(path.c_str(), &status);
        return status.st_mode & 0777;
    }
    fs::path m_dir;
};

AskPassphrase Never() {
    return []() -> Result<std::string> {
        ADD_FAILURE() << "asked for a passphrase";
        return Result<std::string>::Failure("no");
    };
}

TEST_F(Keys, NewKeysSignWhatTheirPublicHalfVerifiesAndAreTheOwnersOnly) {
    const auto id = WriteNewKeyPair(Path("maker"), "");
    ASSERT_TRUE(id.Ok()) << id.Reason();
    EXPECT_EQ(Mode(Path("maker.key.pem")), 0600u);
    EXPECT_EQ(Mode(Path("maker.pub.pem")), 0644u);
    EXPECT_FALSE(WriteNewKeyPair(Path("maker"), "").Ok());  // never over a key

    const auto key = OpenSigningKey(Path("maker.key.pem"), Never());
    ASSERT_TRUE(key.Ok()) << key.Reason();
    EXPECT_EQ((*key)->Public().id, *id);
    const std::vector<std::uint8_t> message = {'m', 'a', 'n'};
    const auto signature = (*key)->Sign(message);
    ASSERT_TRUE(signature.Ok());
    EXPECT_TRUE(VerifyP256((*key)->Public(), message, *signature));

    const auto trusted = ReadTrustedKeys(Path("trusted"));
    EXPECT_FALSE(trusted.Any());
    fs::copy_file(Path("maker.pub.pem"), Path("trusted/maker.pem"));
    fs::permissions(Path("trusted/maker.pem"), fs::perms(0644));
    const auto read = ReadTrustedKeys(Path("trusted"));
    ASSERT_EQ(read.keys.size(), 1u) << read.unsafe;
    EXPECT_EQ(read.keys[0].id, *id);
}

TEST_F(Keys, AnEncryptedKeyAsksItsPassphraseOnceAndRefusesAWrongOne) {
    ASSERT_TRUE(WriteNewKeyPair(Path("locked"), "correct horse").Ok());
    std::ifstream file(Path("locked.key.pem"));
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    EXPECT_NE(text.find("ENCRYPTED"), std::string::npos);
    int asked = 0;
    const auto ask = [&](std::string given) {
        return [&asked, given]() -> Result<std::string> {
            ++asked;
            return given;
        };
    };
    EXPECT_TRUE(OpenSigningKey(Path("locked.key.pem"), ask("correct horse")).Ok());
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(OpenSigningKey(Path("locked.key.pem"), ask("wrong")).Ok());
    const auto refused =
        OpenSigningKey(Path("locked.key.pem"), [] { return Result<std::string>::Failure("no terminal"); });
    ASSERT_FALSE(refused.Ok());
    EXPECT_EQ(refused.Reason(), "no terminal");
    EXPECT_FALSE(OpenSigningKey(Path("locked.pub.pem"), Never()).Ok());
}

TEST_F(Keys, AFolderOrKeyOthersMayWriteTrustsNothing) {
    std::ofstream(Path("trusted/vector.pem")) << kVectorKeyPem;
    fs::permissions(Path("trusted/vector.pem"), fs::perms(0644));
    ASSERT_EQ(ReadTrustedKeys(Path("trusted")).keys.size(), 1u);
    const struct {
        const char* path;
        int mode;
    } cases[] = {{"trusted", 0775}, {"trusted", 0757}, {"trusted/vector.pem", 0664}, {"trusted/vector.pem", 0646}};
    for (const auto& c : cases) {
        fs::permissions(Path(c.path), fs::perms(c.mode));
        const auto read = ReadTrustedKeys(Path("trusted"));
        EXPECT_TRUE(read.keys.empty() && read.Any()) << c.path << " " << c.mode;
        EXPECT_NE(read.unsafe.find("written by others"), std::string::npos) << read.unsafe;
        fs::permissions(Path(c.path), fs::perms(c.path == std::string("trusted") ? 0755 : 0644));
    }
    // A key file that is no public key is no trust either; other files are not looked at.
    std::ofstream(Path("trusted/notes.txt")) << "x";
    EXPECT_TRUE(ReadTrustedKeys(Path("trusted")).unsafe.empty());
    std::ofstream(Path("trusted/broken.pem")) << "x";
    fs::permissions(Path("trusted/broken.pem"), fs::perms(0644));
    EXPECT_NE(ReadTrustedKeys(Path("trusted")).unsafe.find("broken.pem cannot be read"), std::string::npos);
    EXPECT_FALSE(ReadTrustedKeys(Path("missing")).Any());
}

}  // namespace
