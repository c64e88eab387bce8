// The units --once refuses: a unit is judged by its latest attempt (by
// start, then id), whichever image it had, and the run's own records move
// that judgement as they are kept; and the database's questions, watched.

#include "units_updated.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

using O = UpdateOutcome;

const std::string kThis(64, 'a'), kOther(64, 'e');

struct Attempt {
    const char* id;
    int second;  // of the start
    UpdateOutcome outcome;
    int accepted = 645;
    const std::string* sha256 = &kThis;
};

UpdateRecord Made(const Attempt& attempt) {
    UpdateRecord record;
    record.id = attempt.id;
    record.start = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + std::chrono::hours(8) +
                   std::chrono::seconds(attempt.second);
    record.end = record.start + std::chrono::seconds(30);
    record.port = "COM3";
    record.station = "BENCH-2";
    record.blocks = 645;
    record.outcome = attempt.outcome;
    record.blocksAccepted = attempt.accepted;
    record.sha256 = *attempt.sha256;
    record.unit = "U-1";
    return record;
}

TEST(UnitsUpdated, RefusesOnlyAUnitWhoseLatestAttemptSucceededWithThisImage) {
    struct Case {
        const char* name;
        std::vector<Attempt> attempts;  // in the order they are met
        bool refused;
    };
    const Case cases[] = {
        {"updated", {{"1", 0, O::Success}}, true},
        {"updated, then interrupted after some blocks", {{"1", 0, O::Success}, {"2", 1, O::Interrupted, 187}}, false},
        {"the same met newest first", {{"2", 1, O::Interrupted, 187}, {"1", 0, O::Success}}, false},
        {"updated, then device errors", {{"1", 0, O::Success}, {"2", 1, O::DeviceErrors, 3}}, false},
        {"failed, then updated", {{"1", 0, O::TimedOut, 9}, {"2", 1, O::Success}}, true},
        {"no answer and a stop before block 1 change nothing",
         {{"1", 0, O::Success}, {"2", 1, O::NoAnswer, 0}, {"3", 2, O::Interrupted, 0}},
         true},
        {"updated, then updated with another image", {{"1", 0, O::Success}, {"2", 1, O::Success, 645, &kOther}}, false},
        {"another image, then this one", {{"2", 1, O::Success}, {"1", 0, O::Success, 645, &kOther}}, true},
        {"updated, then another image failed", {{"1", 0, O::Success}, {"2", 1, O::TimedOut, 5, &kOther}}, false},
        {"the same start: the greater id is the latest", {{"b", 0, O::TimedOut, 9}, {"a", 0, O::Success}}, false},
        {"the same start, the success's id greater", {{"a", 0, O::TimedOut, 9}, {"b", 0, O::Success}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnitsUpdated units(kThis);
        for (const auto& attempt : c.attempts) units.Add(Made(attempt));
        EXPECT_EQ(units.Found("U-1").has_value(), c.refused);
        EXPECT_FALSE(units.Found("U-2"));
    }
}

// A log that says the unit was updated, then a run that is interrupted on it:
// the unit is no longer refused, and where it was updated is where it last was.
TEST(UnitsUpdated, ARunsOwnInterruptedAttemptUnRefusesTheUnit) {
    const auto log = std::filesystem::temp_directory_path() / "units-updated-test.jsonl";
    UpdateRecord first = Made({"1", 0, O::Success}), second = Made({"2", 60, O::Success});
    second.station = "BENCH-3";
    std::ofstream(log) << RecordJson(first) << "torn line\n" << RecordJson(second);
    UnitsUpdated units(kThis);
    ASSERT_TRUE(units.ReadLog(log.string()));
    ASSERT_TRUE(units.Where("U-1"));
    EXPECT_EQ(*units.Where("U-1"), "at 2026-12-16T08:01:30.000Z, station BENCH-3, port COM3");
    units.Add(Made({"3", 120, O::Interrupted, 187}));
    EXPECT_FALSE(units.Where("U-1"));
    units.Add(Made({"4", 180, O::Success}));
    EXPECT_TRUE(units.Where("U-1"));
    std::filesystem::remove(log);
}

// The log followed as it grows (another program's records, a log written
// anew), and the database's answer for the unit in hand beside it: the
// later of the two judges, and only for the unit it was asked for.
TEST(UnitsUpdated, TheLogIsFollowedAndTheDatabasesAnswerJudgesWithIt) {
    const auto log = std::filesystem::temp_directory_path() / "units-followed-test.jsonl";
    std::filesystem::remove(log);
    UnitsUpdated units(kThis);
    ASSERT_TRUE(units.ReadLog(log.string())) << "none yet";
    EXPECT_FALSE(units.Found("U-1"));
    std::ofstream(log) << RecordJson(Made({"1", 0, O::Success}));
    units.Follow();
    EXPECT_TRUE(units.Found("U-1")) << "a log that appeared is followed";
    std::ofstream(log, std::ios::app) << RecordJson(Made({"2", 60, O::Interrupted, 187}));
    units.Follow();
    EXPECT_FALSE(units.Found("U-1")) << "what the log gained is read";

    struct Case {
        const char* name;
        std::optional<Attempt> table;
        const char* asked;
        std::string problem;
        bool refused;
    };
    const Case cases[] = {
        {"the table's later success", Attempt{"3", 120, O::Success}, "U-1", "", true},
        {"the table's earlier success", Attempt{"0", -60, O::Success}, "U-1", "", false},
        {"no row in the table", std::nullopt, "U-1", "", false},
        {"another unit's answer", Attempt{"3", 120, O::Success}, "U-2", "", false},
        {"a database that cannot say", Attempt{"3", 120, O::Success}, "U-1", "timeout expired", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnitAnswer answer{c.asked, std::nullopt, c.problem};
        if (c.table) answer.latest = Made(*c.table);
        if (answer.latest) answer.latest->unit = c.asked;
        units.Told(answer);
        EXPECT_EQ(units.Found("U-1").has_value(), c.refused);
    }
    // Written anew in place: what it held no longer holds.
    units.Told({});
    std::ofstream(log) << RecordJson(Made({"5", 300, O::Success}));
    units.Follow();
    ASSERT_TRUE(units.Where("U-1"));
    EXPECT_EQ(*units.Where("U-1"), "at 2026-12-16T08:05:30.000Z, station BENCH-2, port COM3");
    std::filesystem::remove(log);
}

#ifndef _WIN32
// The process's threads, as the system counts them.
std::size_t Threads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Until the process is back to `count` threads, within 30 s.
bool WaitForThreads(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Threads() > count) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A listener that takes connections and never says a word: a driver's call
// that does not return.
class Mute {
public:
    Mute() {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_socket, 8);
        socklen_t size = sizeof address;
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~Mute() { Hangup(); }
    // The connections waiting are taken and closed, and no more are taken:
    // the driver's call ends at once.
    void Hangup() {
        if (m_socket < 0) return;
        ::fcntl(m_socket, F_SETFL, O_NONBLOCK);
        for (int taken; (taken = ::accept(m_socket, nullptr, nullptr)) >= 0;) ::close(taken);
        ::close(m_socket);
        m_socket = -1;
    }
    std::string Connection() const {
        return "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(m_port) +
               ";Database=brivane;Uid=brivane;Pwd=hush";
    }

private:
    int m_socket = -1;
    int m_port = 0;
};

// A call that has not returned within the watch is answered "cannot say",
// and so is every question behind it at once: nobody waits on the driver.
TEST(UnitAsker, ACallThatDoesNotReturnIsAnsweredCannotSayWithinTheWatch) {
    // A thread first, so that a sanitizer's own thread, started with the first, is counted.
    std::thread([] {}).join();
    const std::size_t threadsBefore = Threads();
    Mute mute;
    std::mutex mutex;
    std::condition_variable told;
    std::vector<UnitAnswer> answers;
    UnitAsker asker(
        mute.Connection(),
        [&](const UnitAnswer& answer) {
            std::lock_guard lock(mutex);
            answers.push_back(answer);
            told.notify_all();
        },
        std::chrono::milliseconds(1000));
    const auto since = std::chrono::steady_clock::now();
    asker.Ask("U-1");
    asker.Ask("U-2");
    std::unique_lock lock(mutex);
    ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(4), [&] { return answers.size() == 2; }));
    EXPECT_LT(std::chrono::steady_clock::now() - since, std::chrono::seconds(4)) << "not the driver's own time-out";
    lock.unlock();
    asker.Ask("U-3");
    lock.lock();
    ASSERT_EQ(answers.size(), 3u) << "answered at once while the call holds the connection";
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.problem, "the database has not answered for 1 s") << answer.unit;
        EXPECT_FALSE(answer.latest);
    }
    EXPECT_EQ(answers[0].unit, "U-1");
    EXPECT_EQ(answers[2].unit, "U-3");
    lock.unlock();
    EXPECT_FALSE(asker.Stop()) << "the call in hand is left to end by itself";
    // It ends once the server hangs up, before the driver is unloaded at exit.
    mute.Hangup();
    EXPECT_TRUE(WaitForThreads(threadsBefore)) << Threads() << " threads, " << threadsBefore << " before";
}
#endif

}  // namespace
