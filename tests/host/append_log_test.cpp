// The production log as every updater appends to it: a record always starts
// a line of its own, also after a last line a crash left torn.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "console.h"

namespace fs = std::filesystem;

namespace {

TEST(AppendLog, ARecordStartsALineOfItsOwn) {
    static const std::string process = std::to_string(std::random_device{}());
    const fs::path path = fs::temp_directory_path() / ("brivane-append-" + process + ".jsonl");
    const struct {
        std::string before, after;
    } cases[] = {
        {"", "{\"n\":2}\n"},
        {"{\"n\":1}\n", "{\"n\":1}\n{\"n\":2}\n"},
        {"{\"n\":1}\n{\"n\":", "{\"n\":1}\n{\"n\":\n{\"n\":2}\n"},  // torn mid-write
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.before;
        const auto log = OpenAppendLog(path.string());
        ASSERT_TRUE(log) << log.Reason();
        EXPECT_TRUE(AppendWhole(*log, "{\"n\":2}\n"));
        CloseLog(*log);
        std::ifstream file(path, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), c.after);
    }
    fs::remove(path);
}

}  // namespace
