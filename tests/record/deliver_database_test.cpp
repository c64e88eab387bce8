// brivane-flash --deliver against the real PostgreSQL server (see
// database_test.cpp): beside another deliverer on the same log, and on a
// spool it may only read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_program.h"
#include "odbc_store.h"
#include "record_sender.h"
#include "test_database.h"

using namespace std::chrono_literals;

namespace {

// A spool of records of a station of its own, written whole at once; its
// rows go with it.
struct Spool {
    std::string path;
    std::string station;
    Spool(const std::string& name, int count) {
        station = name + "-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
        path = Scratch(station + ".jsonl").string();
        std::ofstream file(path, std::ios::binary);
        UpdateRecord r;
        r.port = "/dev/ttyUSB0";
        r.imageTitle = "RV270-4K_V1.07";
        r.blocks = 645;
        r.sha256 = std::string(64, 'c');
        r.outcome = UpdateOutcome::Success;
        r.blocksAccepted = 645;
        r.station = station;
        r.program = "brivane-flash 1.0";
        for (int n = 0; n < count; ++n) {
            r.start = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::seconds(n);
            r.end = r.start + 31s;
            r.id = NewRecordId();
            file << RecordJson(r);
        }
    }
    ~Spool() {
        fs::remove(path);
        fs::remove(RecordSender::ProgressPath(path));
        Sql("DELETE FROM brivane_updates WHERE station = '" + station + "'");
    }
    // Rows of the spool's station in the table; its ids are its key, so none twice.
    long Stored() const {
        const std::string rows = Sql("SELECT count(*) FROM brivane_updates WHERE station = '" + station + "'");
        return rows.empty() ? -1 : std::stol(rows);
    }
};

bool Says(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class DatabaseDeliver : public ::testing::Test {
protected:
    void SetUp() override {
        if (DatabaseDir().empty()) GTEST_SKIP() << "no test database (run through ctest)";
        OdbcStore store(Connection());
        ASSERT_TRUE(store.Connect()) << "the table exists";
    }
    static std::unique_ptr<ChildProgram> Run(const Spool& spool) {
        return std::make_unique<ChildProgram>(
            std::vector<std::string>{BRIVANE_FLASH_PATH, "--deliver", "--log", spool.path, "--db", Connection()});
    }
};

// Two deliverers on one long log (a second --deliver, or a station's sender
// beside --deliver): each record is stored once, and each --deliver says
// that every record is in the database only when the table holds them all,
// counted the moment it says so.
TEST_F(DatabaseDeliver, BesideAnotherDelivererEveryRecordIsSaidOnlyWhenTrue) {
    constexpr long kRecords = 20000;
    for (const bool secondIsStation : {false, true}) {
        SCOPED_TRACE(secondIsStation ? "--deliver beside a station's sender" : "two --deliver runs");
        Spool spool(secondIsStation ? "beside-station" : "two-deliver", kRecords);
        std::vector<std::unique_ptr<ChildProgram>> runs;
        runs.emplace_back(Run(spool));
        std::unique_ptr<RecordSender> station;
        if (secondIsStation) {
            station = std::make_unique<RecordSender>(spool.path, std::make_unique<OdbcStore>(Connection()));
        } else {
            runs.emplace_back(Run(spool));
        }
        // The table's rows when each run said every record was there.
        std::vector<std::optional<long>> said(runs.size());
        std::vector<bool> over(runs.size(), false);
        const auto deadline = std::chrono::steady_clock::now() + 600s;
        while (std::find(over.begin(), over.end(), false) != over.end() &&
               std::chrono::steady_clock::now() < deadline) {
            for (std::size_t i = 0; i < runs.size(); ++i) {
                if (over[i]) continue;
                if (Says(runs[i]->OutSoFar(), "every record")) said[i] = spool.Stored();
                over[i] = said[i] || !runs[i]->ErrSoFar().empty();
            }
            std::this_thread::sleep_for(2ms);
        }
        for (std::size_t i = 0; i < runs.size(); ++i) {
            SCOPED_TRACE("run " + std::to_string(i + 1));
            EXPECT_EQ(runs[i]->Wait(), 0) << runs[i]->out << runs[i]->err;
            ASSERT_TRUE(said[i]) << "each run delivers the whole log itself";
            EXPECT_EQ(*said[i], kRecords) << "said while the table held fewer";
        }
        if (station) {
            ASSERT_TRUE(WaitUntil([&] { return station->State().waiting == 0; }, 600s)) << station->State().problem;
            EXPECT_EQ(station->State().problem, "");
            EXPECT_TRUE(station->Stop(2s));
        }
        EXPECT_EQ(spool.Stored(), kRecords);
    }
}

// The spool made read-only: for root, to whom a file's modes do not count,
// through a read-only bind mount of the file onto itself.
struct ReadOnlyFile {
    std::string path;
    bool mounted = false;
    std::string unmade;  // why it could not be made read-only
    explicit ReadOnlyFile(std::string file) : path(std::move(file)) {
        if (::geteuid() != 0) {
            if (::chmod(path.c_str(), 0444) != 0) unmade = std::strerror(errno);
            return;
        }
        mounted = ::mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
        if (!mounted) {
            unmade = std::strerror(errno);
        } else if (::mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            unmade = std::strerror(errno);
        }
    }
    ~ReadOnlyFile() {
        if (mounted) ::umount2(path.c_str(), MNT_DETACH);
        ::chmod(path.c_str(), 0644);
    }
};

// A spool that may be read but not written (a log kept read-only, another
// account's log in a shared folder) is delivered: --deliver only reads it
// and keeps its progress beside it.
TEST_F(DatabaseDeliver, ASpoolThatMayOnlyBeReadIsDelivered) {
    Spool spool("read-only", 3);
    ReadOnlyFile readOnly(spool.path);
    if (!readOnly.unmade.empty()) GTEST_SKIP() << "the spool cannot be made read-only here: " << readOnly.unmade;
    const int writable = ::open(spool.path.c_str(), O_WRONLY | O_APPEND);
    if (writable >= 0) ::close(writable);
    ASSERT_LT(writable, 0) << "the spool may still be written";
    ChildProgram deliver({BRIVANE_FLASH_PATH, "--deliver", "--log", spool.path, "--db", Connection()});
    EXPECT_EQ(deliver.Wait(), 0) << deliver.out << deliver.err;
    EXPECT_EQ(deliver.out, "brivane-flash: every record of " + spool.path + " is in the database\n");
    EXPECT_EQ(spool.Stored(), 3);
    EXPECT_TRUE(fs::is_regular_file(RecordSender::ProgressPath(spool.path)));
}

}  // namespace
