#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "console.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

class ReadRegularFileTest : public ::testing::Test {
protected:
    fs::path Write(const std::string& bytes) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return file;
    }
    void TearDown() override { fs::remove(file); }

    // The seed alone is the start's millisecond: tests started together would share the file.
    const fs::path file = fs::temp_directory_path() /
                          ("brivane-read-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin");
};

TEST_F(ReadRegularFileTest, TakesAFileUpToTheLimitAndRefusesOneByteMore) {
    struct Case {
        std::size_t size, limit;
        bool taken;
    };
    const Case cases[] = {
        {0, 16, true},
        {16, 16, true},
        {17, 16, false},
        {3 * kMiB + 5, 3 * kMiB + 5, true},
        {3 * kMiB + 5, 3 * kMiB + 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit));
        std::string bytes(c.size, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
        const auto read = ReadRegularFile(Write(bytes).string(), c.limit);
        ASSERT_EQ(read.Ok(), c.taken) << read.Reason();
        if (c.taken) {
            EXPECT_EQ(std::string(read->begin(), read->end()), bytes);
        } else {
            EXPECT_EQ(read.Code(), kFileTooLarge);
        }
    }
}

TEST_F(ReadRegularFileTest, SaysTheLimitItRefusedAFileOver) {
    Write(std::string(100, 'x'));
    EXPECT_EQ(ReadRegularFile(file.string(), 99).Reason(), "over 99 bytes");
    // A file far over the limit is refused by its size, without being read.
    fs::resize_file(file, 300 * kMiB);
    const auto huge = ReadRegularFile(file.string(), 256 * kMiB);
    EXPECT_EQ(huge.Reason(), "over 256 MiB");
    EXPECT_EQ(huge.Code(), kFileTooLarge);
}

TEST_F(ReadRegularFileTest, RefusesWhatIsNoRegularFileOrMissing) {
    const auto folder = ReadRegularFile(fs::temp_directory_path().string(), kMiB);
    EXPECT_FALSE(folder.Ok());
#ifndef _WIN32
    EXPECT_EQ(folder.Reason(), "not a regular file");
#endif
    const auto missing = ReadRegularFile((fs::temp_directory_path() / "brivane-no-such-file").string(), kMiB);
    EXPECT_FALSE(missing.Ok());
    EXPECT_NE(missing.Code(), kFileTooLarge);
}

#ifdef __linux__
// Files whose size the system does not know (it says 0) are read to their end
// all the same, and still capped.
TEST(ReadRegularFile, ReadsAFileLongerThanItsSaidSizeAndCapsIt) {
    const auto maps = ReadRegularFile("/proc/self/maps", 64 * kMiB);
    ASSERT_TRUE(maps.Ok()) << maps.Reason();
    EXPECT_GT(maps->size(), 100u);
    EXPECT_EQ(ReadRegularFile("/proc/self/maps", 50).Code(), kFileTooLarge);
}
#endif

}  // namespace
