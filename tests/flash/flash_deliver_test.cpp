// brivane-flash --deliver, the real program, where no database is needed to
// see it: the log it is named.

#include "flash_program.h"

namespace {

// A log named that is not there (a typing error) has nothing of this line's
// in it: refused as a usage error, before any database, and nothing is made
// (neither the log nor its progress), so that no one takes it for delivered.
TEST(FlashDeliver, ALogNamedThatIsNotThereIsRefusedAndNothingIsMade) {
    const fs::path folder = Scratch("deliver-none");
    fs::remove_all(folder);
    fs::create_directories(folder / "a-folder");
    const struct {
        const char* name;
        fs::path log;
        std::string said;
    } cases[] = {
        {"no such file", folder / "producton.jsonl", "does not exist"},
        {"no such folder", folder / "no-folder" / "production.jsonl", "does not exist"},
        {"a folder", folder / "a-folder", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Flash deliver({"--deliver", "--log", c.log.string(), "--db", "DSN=brivane-no-such-source"});
        EXPECT_EQ(deliver.Wait(), 2) << deliver.out << deliver.err;
        EXPECT_TRUE(Contains(deliver.err, c.log.string())) << deliver.err;
        EXPECT_TRUE(Contains(deliver.err, c.said)) << deliver.err;
        EXPECT_FALSE(Contains(deliver.out, "every record")) << deliver.out;
        EXPECT_FALSE(Contains(deliver.err, "brivane-no-such-source")) << "refused before the database";
    }
    EXPECT_FALSE(fs::exists(folder / "producton.jsonl"));
    EXPECT_FALSE(fs::exists(folder / "no-folder"));
    EXPECT_TRUE(fs::is_empty(folder / "a-folder"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << "nothing beside it";
    fs::remove_all(folder);
}

}  // namespace
