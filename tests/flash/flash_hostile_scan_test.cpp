// brivane-flash, the real program, as a scanning station fed what a careless
// bench feeds it: a pattern prone to backtracking, misread labels, and a
// standard output nobody reads. The other port and the stop signal never wait.

#include <fcntl.h>

#include "flash_program.h"

using namespace std::chrono_literals;

namespace {

bool RecordedOn(const fs::path& log, const std::string& port) {
    for (const auto& record : LogRecords(log)) {
        if (Contains(record, "\"port\":\"" + port + "\"")) return true;
    }
    return false;
}

// Port a updates at the line's own pace (about 25 s); port b is armed after
// the misread labels and must be recorded while a is still under way; Ctrl+C
// then ends the station at once, a's device left where it was.
TEST(FlashHostileScan, ABacktrackingPatternAndMisreadLabelsHoldNoPortAndNoSignal) {
    struct Case {
        const char* name;
        int misreads;
        bool stdoutUnread;
    };
    for (const Case& c : {Case{"one misread label", 1, false}, Case{"stdout unread", 10000, true}}) {
        SCOPED_TRACE(c.name);
        const fs::path log = Scratch("hostile.jsonl");
        const fs::path scans = Scratch("hostile-scans.txt");
        fs::remove(log);
        DeviceOptions paced = StationDevice();
        paced.paced = true;
        Device a(paced), b(StationDevice());
        {
            std::ofstream lines(scans);
            lines << a.Port() << "\nU-0001\n";
            // 63 letters and a character the pattern cannot take: a backtracking matcher never returns.
            for (int i = 0; i < c.misreads; ++i) lines << std::string(63, 'A') << "!\n";
            lines << b.Port() << "\nU-0002\n";
        }
        int out[2] = {-1, -1};
        if (c.stdoutUnread) {
            ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        }
        const int input = ::open(scans.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(input, 0);
        ChildProgram flash({BRIVANE_FLASH_PATH, "--station", "--scan", "--unit-pattern", "([A-Z0-9]+-?)+", "--log",
                            log.string(), "--port", a.Port(), "--port", b.Port()},
                           out[1], {}, input);
        if (out[1] >= 0) ::close(out[1]);
        ::close(input);
        ASSERT_TRUE(WaitUntil([&] { return RecordedOn(log, b.Port()); }, 60s)) << flash.ErrSoFar();
        EXPECT_LT(a.sim.ReceivedBlocks().size(), static_cast<std::size_t>(Delivered().iLength))
            << "b was recorded only after a had finished";
        EXPECT_FALSE(RecordedOn(log, a.Port()));
        flash.Signal(SIGINT);
        EXPECT_EQ(flash.Wait(10s), 130) << flash.err;
        if (out[0] >= 0) ::close(out[0]);
        fs::remove(log);
        fs::remove(scans);
    }
}

}  // namespace
