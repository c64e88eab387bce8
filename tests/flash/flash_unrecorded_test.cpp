// brivane-flash, the real program, without --log: every update it makes is
// recorded in the user's log, as the windows' are, and its last lines say where.

#include <signal.h>

#include <nlohmann/json.hpp>

#include "flash_program.h"

using namespace std::chrono_literals;

namespace {

// A user's own state folder, as XDG_STATE_HOME names it, empty at the start.
struct UserState {
    fs::path folder = Scratch("state");
    UserState() { fs::remove_all(folder); }
    ~UserState() { fs::remove_all(folder); }
    std::string Variable() const { return "XDG_STATE_HOME=" + folder.string(); }
    fs::path Log() const { return folder / "brivane" / "updates.jsonl"; }
};

// brivane-flash in that user's environment.
class UserFlash : public ChildProgram {
public:
    UserFlash(const UserState& user, const std::vector<std::string>& args, int stdinFd = -1)
        : ChildProgram(Command(args), -1, {user.Variable()}, stdinFd) {}

private:
    static std::vector<std::string> Command(const std::vector<std::string>& args) {
        std::vector<std::string> command{BRIVANE_FLASH_PATH};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }
};

std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
    const auto newline = trimmed.rfind('\n');
    return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

// The service technician's single update, in each style: the record is in the
// user's log, and the run's end says so (quiet prints the outcome alone).
TEST(FlashUnrecorded, ASingleUpdateIsRecordedInTheUserLogAndSaysWhere) {
    struct Case {
        std::vector<std::string> style;
        std::function<std::string(const std::string& log)> last;
    };
    const std::vector<Case> cases = {
        {{}, [](const std::string& log) { return "Records: 1 in " + log; }},
        {{"--json"},
         [](const std::string& log) {
             return nlohmann::json{{"event", "records"}, {"records_kept", 1}, {"records_log", log}}.dump();
         }},
        {{"--quiet"}, [](const std::string&) { return std::string(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.style.empty() ? "plain" : c.style[0]);
        const UserState user;
        Device device;
        std::vector<std::string> args{"--unit", "4K-0012345", "--port", device.Port()};
        args.insert(args.end(), c.style.begin(), c.style.end());
        UserFlash flash(user, args);
        EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
        ExpectIntact(device);
        const auto records = LogRecords(user.Log());
        ASSERT_EQ(records.size(), 1u) << flash.out;
        EXPECT_TRUE(Contains(records[0], "\"outcome\":\"success\"")) << records[0];
        EXPECT_TRUE(Contains(records[0], "\"unit\":\"4K-0012345\"")) << records[0];
        const std::string expected = c.last(user.Log().string());
        if (expected.empty()) {
            EXPECT_EQ(std::count(flash.out.begin(), flash.out.end(), '\n'), 1) << "quiet: the outcome alone";
        } else {
            EXPECT_EQ(LastLine(flash.out), expected) << flash.out;
        }
        EXPECT_EQ(flash.err, "");
    }
}

// A scanning station stopped mid-update: the unit finished and the unit
// interrupted are both in the user's log, and the shift's end says so.
TEST(FlashUnrecorded, AScanningStationRecordsItsInterruptedUnitInTheUserLog) {
    const UserState user;
    Device done(StationDevice());
    Device paced(StationDevice([](DeviceOptions& o) { o.paced = true; }));
    Scanner scanner;
    UserFlash flash(user, {"--station", "--scan", "--port", done.Port(), "--port", paced.Port()}, scanner.Input());
    scanner.Scan(done.Port());
    scanner.Scan("U-0001");
    ASSERT_TRUE(done.sim.WaitForBlocks(645, 60s));
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "(unit U-0001): update complete"); }))
        << flash.OutSoFar();
    scanner.Scan(paced.Port());
    scanner.Scan("U-0002");
    ASSERT_TRUE(WaitUntil([&] { return paced.sim.FramesReceived() >= 5; })) << flash.OutSoFar();
    flash.Signal(SIGINT);
    EXPECT_EQ(flash.Wait(), 130) << flash.out << flash.err;
    std::map<std::string, std::string> outcomes;  // unit: its record's outcome
    for (const auto& record : LogRecords(user.Log())) {
        const auto json = nlohmann::json::parse(record);
        outcomes[json.at("unit").get<std::string>()] = json.at("outcome").get<std::string>();
    }
    EXPECT_EQ(outcomes, (std::map<std::string, std::string>{{"U-0001", "success"}, {"U-0002", "interrupted"}}));
    EXPECT_EQ(LastLine(flash.out), "Records: 2 in " + user.Log().string()) << flash.out;
}

// A station's JSON ends with its summary, then where the records went.
TEST(FlashUnrecorded, AStationsJsonEndsWithItsRecords) {
    const UserState user;
    Device device(StationDevice());
    UserFlash flash(user, {"--station", "--count", "1", "--json", "--port", device.Port()});
    EXPECT_EQ(flash.Wait(), 0) << flash.out << flash.err;
    const std::string last = LastLine(flash.out);
    EXPECT_EQ(last,
              nlohmann::json({{"event", "records"}, {"records_kept", 1}, {"records_log", user.Log().string()}}).dump())
        << flash.out;
    const std::string before = LastLine(flash.out.substr(0, flash.out.size() - last.size() - 1));
    EXPECT_EQ(before.rfind("{\"event\":\"summary\",\"updated\":1,\"failed\":0,", 0), 0u) << flash.out;
    EXPECT_EQ(LogRecords(user.Log()).size(), 1u);
}

// A user's log that cannot be opened (its folder cannot be made): a single
// update goes on and says its record was not kept, as the windows do, with
// exit 7; a station updates no device it cannot record.
TEST(FlashUnrecorded, AUserLogThatCannotBeOpenedIsSaid) {
    const UserState user;
    std::ofstream(user.folder) << "a file, not a folder";
    const std::string log = user.Log().string();
    {
        Device device;
        UserFlash flash(user, {"--unit", "4K-0012345", "--port", device.Port()});
        EXPECT_EQ(flash.Wait(), 7) << flash.out << flash.err;
        ExpectIntact(device);
        EXPECT_TRUE(Contains(flash.out, ": update complete: 645 blocks")) << flash.out;
        EXPECT_TRUE(Contains(flash.err, "brivane-flash: the record could not be kept: cannot make the folder "))
            << flash.err;
        EXPECT_EQ(LastLine(flash.out), "Records: 0 in " + log + "; 1 could not be kept") << flash.out;
    }
    {
        Device device(StationDevice());
        UserFlash flash(user, {"--station", "--port", device.Port()});
        EXPECT_EQ(flash.Wait(30s), 2) << flash.out << flash.err;
        EXPECT_TRUE(Contains(flash.err, "cannot make the folder ")) << flash.err;
        EXPECT_EQ(std::count(flash.err.begin(), flash.err.end(), '\n'), 1) << flash.err;
        ASSERT_TRUE(device.sim.WaitUntilAllRead(5s));
        EXPECT_EQ(device.sim.RequestsHeard(), 0) << "nothing is sent";
    }
    fs::remove(user.folder);
}

// --once without --log asks the user's log, where the last update went.
TEST(FlashUnrecorded, OnceWithoutLogKnowsTheUnitsOfTheUserLog) {
    const UserState user;
    Device first;
    UserFlash updated(user, {"--unit", "4K-0012345", "--port", first.Port()});
    ASSERT_EQ(updated.Wait(), 0) << updated.out << updated.err;
    Device second;
    UserFlash again(user, {"--unit", "4K-0012345", "--once", "--port", second.Port()});
    EXPECT_EQ(again.Wait(), 2) << again.out << again.err;
    EXPECT_TRUE(Contains(again.err, "unit 4K-0012345 was updated with this image")) << again.err;
    ASSERT_TRUE(second.sim.WaitUntilAllRead(5s));
    EXPECT_EQ(second.sim.RequestsHeard(), 0);
}

}  // namespace
