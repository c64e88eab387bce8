// The image's stage read from the line's brivane_releases in the private
// PostgreSQL server, the table made here as brivane-pack --stage makes it.

#include <gtest/gtest.h>

#include <regex>

#include "release_rule.h"
#include "release_table.h"
#include "test_database.h"

namespace {

// Checks ReadImageStage against a real PostgreSQL table that each test builds for itself. The
// fixture drops brivane_releases before and after a test, so a test starts with no table and must
// call MakeReleases before SetStage. One test follows the stage through a missing table, listed
// rows, an unlisted hash and a changed row; the other breaks the connection and expects a failure.
const std::string kApproved(64, 'a');
const std::string kWithdrawn(64, 'b');

class ImageStage : public ::testing::Test {
protected:
    void SetUp() override {
        if (DatabaseDir().empty()) GTEST_SKIP() << "no test database (run through ctest)";
        Sql("DROP TABLE IF EXISTS brivane_releases");
    }
    void TearDown() override {
        // TearDown runs even when SetUp skipped the test, so the directory is tested again before
        // any SQL is sent.
        if (!DatabaseDir().empty()) Sql("DROP TABLE IF EXISTS brivane_releases");
    }
};

// The line's table of stages, and one release's row in it.
void MakeReleases() {
    Sql(ReleaseTableDefinition());
    Sql("GRANT SELECT ON brivane_releases TO PUBLIC");
}
void SetStage(const std::string& sha256, const std::string& stage) {
    // A second call for the same hash takes the conflict branch and changes only the stage.
    Sql("INSERT INTO brivane_releases (sha256, release_name, title, stage, set_at, set_by) VALUES ('" + sha256 +
        "', 'V1.08', 'RV270-4K_V1.08', '" + stage +
        "', now(), 'qa') ON CONFLICT (sha256) DO UPDATE SET stage = EXCLUDED.stage");
}

TEST_F(ImageStage, ReadsTheImagesStageAndUnlistedWithoutItsRowOrTheTable) {
    // Read before MakeReleases: a missing table must come back as a successful Unlisted, not as a
    // failure.
    const auto none = ReadImageStage(Connection(), kApproved);
    ASSERT_TRUE(none) << none.Reason();
    EXPECT_EQ(*none, ReleaseStage::Unlisted) << "no table yet";

    MakeReleases();
    SetStage(kApproved, "approved");
    SetStage(kWithdrawn, "withdrawn");
    struct Case {
        std::string sha256;
        ReleaseStage stage;
    };
    for (const Case& c : {Case{kApproved, ReleaseStage::Approved}, Case{kWithdrawn, ReleaseStage::Withdrawn},
                          Case{std::string(64, 'c'), ReleaseStage::Unlisted}}) {
        const auto read = ReadImageStage(Connection(), c.sha256);
        ASSERT_TRUE(read) << read.Reason();
        EXPECT_EQ(*read, c.stage) << c.sha256;
    }
    SetStage(kApproved, "testing");
    const auto changed = ReadImageStage(Connection(), kApproved);
    ASSERT_TRUE(changed) << changed.Reason();
    EXPECT_EQ(*changed, ReleaseStage::Testing);
}

TEST_F(ImageStage, ADatabaseThatCannotBeReachedIsAFailureNotAStage) {
    MakeReleases();
    SetStage(kApproved, "approved");
    // Only the port changes, so Port=5433 becomes Port=1; without a match the string stays as it
    // was and the read would reach the real server.
    const std::string nowhere =
        std::regex_replace(Connection(), std::regex("Port=[0-9]+", std::regex::icase), "Port=1");
    ASSERT_NE(nowhere, Connection()) << "the test's connection names its port";
    const auto read = ReadImageStage(nowhere, kApproved);
    EXPECT_FALSE(read);
    EXPECT_FALSE(read.Reason().empty());
}

}  // namespace
