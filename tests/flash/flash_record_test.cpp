// brivane-flash, the real program: the record each update leaves in the log,
// and a log that cannot take it.

#include <signal.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "flash_program.h"
#include "protocol.h"

using namespace std::chrono_literals;

namespace {

TEST(Flash, EachUpdateLeavesOneWholeRecordInTheLog) {
    const fs::path log = Scratch("production.jsonl");
    fs::remove(log);
    const std::string sha = Sha256sum(BRIVANE_FIRMWARE_FILE);
    ASSERT_EQ(sha.size(), 64u);
    struct Case {
        const char* name;
        std::function<void(DeviceOptions&)> setUp;
        bool interrupt;
        std::string fields;  // as the record holds them, in order
        std::string errors;
    };
    const Case cases[] = {
        {"a whole update", [](DeviceOptions& o) { o.replies[3] = {REPLY_CRC_ERROR}; }, false,
         "\"outcome\":\"success\",\"exit_code\":0,\"blocks_accepted\":645,\"resends\":1",
         "[\"Ошибка CRC при передачи блока N:3\"]"},
        {"a failed one", [](DeviceOptions& o) { o.replies[9] = {REPLY_WRITE_ERROR}; }, false,
         "\"outcome\":\"device-errors\",\"exit_code\":4,\"blocks_accepted\":9,\"resends\":0",
         "[\"Ошибка записи блока N:9\"]"},
        {"an interrupted one", [](DeviceOptions& o) { o.paced = true; }, true,
         "\"outcome\":\"interrupted\",\"exit_code\":130", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceOptions options;
        c.setUp(options);
        Device device(options);
        Flash flash({"--port", device.Port(), "--log", log.string()});
        if (c.interrupt) {
            ASSERT_TRUE(device.sim.WaitForBlocks(5, 20s));
            flash.Signal(SIGINT);
        }
        flash.Wait();
        const auto records = LogRecords(log);
        ASSERT_FALSE(records.empty());
        const std::string& record = records.back();
        EXPECT_TRUE(Contains(record, "\"port\":\"" + device.Port() +
                                         "\",\"image\":\"RV270-4K_V1.07\",\"blocks\":645,"
                                         "\"sha256\":\"" +
                                         sha + "\""))
            << record;
        EXPECT_TRUE(Contains(record, c.fields)) << record;
        EXPECT_TRUE(Contains(record, "\"errors\":" + c.errors + ",\"id\":\"")) << record;
        EXPECT_TRUE(Contains(record, "\"program\":\"brivane-flash 1.0 (commit ")) << record;
    }
    // One record for each update, the earlier ones left as they were.
    EXPECT_EQ(LogRecords(log).size(), 3u);
    fs::remove(log);
}

TEST(Flash, FourUpdatersSharingOneLogLeaveOnlyWholeLines) {
    const fs::path log = Scratch("shared.jsonl");
    fs::remove(log);
    Device devices[4];
    std::vector<std::unique_ptr<Flash>> updaters;
    for (auto& device : devices) {
        updaters.push_back(
            std::make_unique<Flash>(std::vector<std::string>{"--port", device.Port(), "--log", log.string()}));
    }
    for (auto& updater : updaters) EXPECT_EQ(updater->Wait(), 0) << updater->out << updater->err;
    const auto records = LogRecords(log);
    ASSERT_EQ(records.size(), 4u);
    for (const auto& device : devices) {
        EXPECT_EQ(
            std::count_if(records.begin(), records.end(),
                          [&](const std::string& r) { return Contains(r, "\"port\":\"" + device.Port() + "\""); }),
            1);
    }
    fs::remove(log);
}

// A full disk while the record is appended: said, taken back, and an exit code of its own.
// A one-page tmpfs holding a log that is nearly full: the next record starts
// to fit and then runs out of room.
struct NearlyFullLog {
    fs::path disk = Scratch("small-disk");
    fs::path log = disk / "production.jsonl";
    std::string earlier = std::string(3900, 'x') + "\n";
    std::string unmounted;  // why it could not be mounted
    NearlyFullLog() {
        fs::create_directories(disk);
        if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4k") != 0) {
            unmounted = std::strerror(errno);
            return;
        }
        std::ofstream(log, std::ios::binary) << earlier;
    }
    ~NearlyFullLog() {
        if (unmounted.empty()) ::umount2(disk.c_str(), MNT_DETACH);
        fs::remove(disk);
    }
};

TEST(Flash, ARecordThatCannotBeWrittenWholeIsSaidAndTakenBack) {
    NearlyFullLog full;
    if (!full.unmounted.empty())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (it needs root): " << full.unmounted;
    {
        Device device;
        Flash flash({"--port", device.Port(), "--quiet", "--log", full.log.string()});
        EXPECT_EQ(flash.Wait(), 7);
        EXPECT_TRUE(Contains(flash.out, "update complete: 645 blocks")) << flash.out;
        EXPECT_TRUE(Contains(flash.err,
                             "the record could not be written to " + full.log.string() + ": No space left on device"))
            << flash.err;
    }
    EXPECT_EQ(ReadFile(full.log), full.earlier) << "nothing of the record is left to spoil the next one";
}

TEST(Flash, ALogThatCannotBeWrittenIsRefusedBeforeAnythingIsSent) {
    Device device;
    const fs::path folder = Scratch("log-folder");
    fs::create_directories(folder);
    for (const std::string& path : {folder.string(), (folder / "missing" / "log.jsonl").string()}) {
        SCOPED_TRACE(path);
        Flash flash({"--port", device.Port(), "--log", path});
        EXPECT_EQ(flash.Wait(), 2);
        EXPECT_TRUE(Contains(flash.err, "cannot write the log " + path)) << flash.err;
    }
    ASSERT_TRUE(device.sim.WaitUntilAllRead(5s));  // everything the program wrote
    EXPECT_EQ(device.sim.RequestsHeard(), 0);
    fs::remove_all(folder);
}

// A port that cannot be opened still leaves a whole record of what was tried.
TEST(Flash, APortThatCannotBeOpenedIsRecordedWhole) {
    const fs::path log = Scratch("port-failed.jsonl");
    fs::remove(log);
    Flash flash({"--port", "ttyBRIVANE_MISSING", "--log", log.string()});
    EXPECT_EQ(flash.Wait(), 3);
    const auto records = LogRecords(log);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(Contains(records[0], "\"port\":\"ttyBRIVANE_MISSING\",\"image\":\"RV270-4K_V1.07\",\"blocks\":645"))
        << records[0];
    EXPECT_TRUE(Contains(records[0], "\"outcome\":\"port-failed\",\"exit_code\":3")) << records[0];
    EXPECT_EQ(records[0].find("1970-01-01"), std::string::npos) << records[0];
    fs::remove(log);
}

// A production line updates no device it cannot record: once a record is
// lost, the station takes no further device and ends by itself.
TEST(FlashStation, ARecordThatCannotBeWrittenStopsTheStation) {
    NearlyFullLog full;
    if (!full.unmounted.empty())
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (it needs root): " << full.unmounted;
    Device device(StationDevice());
    Flash flash({"--station", "--port", device.Port(), "--log", full.log.string()});
    ASSERT_TRUE(device.sim.WaitForBlocks(645, 60s));
    device.sim.Reconfigure(StationDevice());  // a next device, which must not be updated
    EXPECT_EQ(flash.Wait(30s), 7) << flash.out << flash.err;
    EXPECT_TRUE(Contains(flash.err, "No space left on device; the station takes no more devices")) << flash.err;
    EXPECT_TRUE(Contains(flash.out, "Station: 1 updated, 0 failed")) << flash.out;
    EXPECT_FALSE(Contains(flash.out, "device 2")) << flash.out;
    EXPECT_EQ(device.sim.RequestsHeard(), 0) << "the next device was asked for";
}

}  // namespace
