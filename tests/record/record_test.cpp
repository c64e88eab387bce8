// The record as written and read back, the masked connection string, and the
// sender's spool: order, progress kept across runs, failures, stopping.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "json_text.h"
#include "odbc_store.h"
#include "record_sender.h"
#include "text.h"
#include "update_record.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Only port and station follow n. The id is new on each call, so two samples with the same n are
// still two records.
UpdateRecord Sample(int n = 1) {
    UpdateRecord r;
    // The start is 08:15:02.125 and the end 31.040 s later, 08:15:33.165, so a round trip that
    // lost the milliseconds would show.
    r.start = std::chrono::sys_days{std::chrono::year{2026} / 12 / 16} + 8h + 15min + 2s + 125ms;
    r.end = r.start + 31s + 40ms;
    r.port = "/dev/ttyUSB" + std::to_string(n);
    r.imageTitle = "RV270-4K_V1.07 прошивка";
    r.blocks = 645;
    r.sha256 = std::string(64, 'a');
    r.outcome = UpdateOutcome::DeviceErrors;
    r.exitCode = 4;
    r.blocksAccepted = 5;
    r.resends = 3;
    r.errors = {"Block 5: CRC error", "Block 5: address error"};
    r.id = NewRecordId();
    r.station = "line1-st" + std::to_string(n);
    r.program = "brivane-flash 1.0 (commit 1a2b3c4)";
    // Deliberately not end minus start, which is 31.04: read back as 29.5, the duration must have
    // come from its own key and not from the two times.
    r.durationSeconds = 29.5;
    return r;
}

TEST(RecordLine, ReadsBackWhatIsWritten) {
    const UpdateRecord r = Sample();
    const auto back = ParseRecord(RecordJson(r));
    ASSERT_TRUE(back) << back.Reason();
    EXPECT_EQ(back->start, r.start);
    EXPECT_EQ(back->end, r.end);
    EXPECT_EQ(back->port, r.port);
    EXPECT_EQ(back->imageTitle, r.imageTitle);
    EXPECT_EQ(back->outcome, r.outcome);
    EXPECT_EQ(back->errors, r.errors);
    EXPECT_EQ(back->id, r.id);
    EXPECT_EQ(back->station, r.station);
    EXPECT_EQ(back->program, r.program);
    EXPECT_DOUBLE_EQ(back->durationSeconds, r.durationSeconds);
    // Today's keys first, in their order, then the new ones.
    const std::string line = RecordJson(r);
    EXPECT_LT(line.find("\"errors\""), line.find("\"id\""));
    EXPECT_LT(line.find("\"program\""), line.find("\"duration_s\":29.5"));
}

// The unit follows the duration: null where nobody said which unit it was.
TEST(RecordLine, KeepsTheUnitOrNullAfterTheDuration) {
    UpdateRecord r = Sample();
    const std::string without = RecordJson(r);
    EXPECT_NE(without.find("\"duration_s\":29.5,\"unit\":null,"), std::string::npos) << without;
    EXPECT_FALSE(ParseRecord(without)->unit);
    r.unit = "4K-0012345";
    const std::string with = RecordJson(r);
    EXPECT_NE(with.find("\"duration_s\":29.5,\"unit\":\"4K-0012345\","), std::string::npos) << with;
    EXPECT_EQ(ParseRecord(with)->unit, r.unit);
    // A log written before units: no key, no unit.
    const std::string older = std::regex_replace(without, std::regex(",\"unit\":null"), "");
    ASSERT_NE(older, without);
    EXPECT_FALSE(ParseRecord(older)->unit);
}

// The release and its signer follow the unit, null for an unsigned image, and
// come from what the front end found of the image; a log of the release before
// reads as unsigned.
TEST(RecordLine, KeepsTheReleaseAndSignerOrNullAfterTheUnit) {
    UpdateRecord r = Sample();
    const std::string without = RecordJson(r);
    EXPECT_NE(without.find("\"unit\":null,\"release\":null,\"signer\":null}\n"), std::string::npos) << without;
    const auto unsigned_ = ParseRecord(without);
    ASSERT_TRUE(unsigned_) << unsigned_.Reason();
    EXPECT_FALSE(unsigned_->release || unsigned_->signer);
    DeviceAttempt attempt;
    RecordSubject subject{"/dev/ttyUSB0", "", "RV270-4K_V1.08", 645, std::string(64, 'a'), "line1", "brivane-flash"};
    subject.release = {"V1.08", "3f2a9c0d11e4b7a2"};
    const auto now = std::chrono::steady_clock::now();
    attempt.Begin(1, now, std::chrono::system_clock::now());
    attempt.End(UpdateOutcome::Success, false, now, std::chrono::system_clock::now());
    r = RecordOf(attempt, subject);
    EXPECT_EQ(r.release, "V1.08");
    EXPECT_EQ(r.signer, "3f2a9c0d11e4b7a2");
    const std::string with = RecordJson(r);
    EXPECT_NE(with.find("\"unit\":null,\"release\":\"V1.08\",\"signer\":\"3f2a9c0d11e4b7a2\"}"), std::string::npos)
        << with;
    const auto back = ParseRecord(with);
    ASSERT_TRUE(back) << back.Reason();
    EXPECT_EQ(back->release, "V1.08");
    EXPECT_EQ(back->signer, "3f2a9c0d11e4b7a2");
    const std::string older = std::regex_replace(without, std::regex(",\"release\":null,\"signer\":null"), "");
    ASSERT_NE(older, without);
    const auto old = ParseRecord(older);
    ASSERT_TRUE(old) << old.Reason();
    EXPECT_FALSE(old->release || old->signer);
    // What the table cannot hold whole is refused, never cut.
    const struct {
        std::string line;
        const char* said;
    } refused[] = {
        {std::regex_replace(with, std::regex("\"V1.08\""), "\"" + std::string(65, 'v') + "\""),
         "release is 65 characters"},
        {std::regex_replace(with, std::regex("\"3f2a9c0d11e4b7a2\""), "\"3f2a9c0d11e4b7a2f\""),
         "signer is 17 characters"},
        {std::regex_replace(with, std::regex("\"3f2a9c0d11e4b7a2\""), "\"3f2a9c0d11e4b7ag\""),
         "signer is not a key's id"},
        {std::regex_replace(with, std::regex("\"3f2a9c0d11e4b7a2\""), "\"3f2a\""), "signer is not a key's id"},
        {std::regex_replace(with, std::regex("\"V1.08\""), "\"V1\\u0000\""), "release holds a NUL"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.line);
        const auto parsed = ParseRecord(c.line);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.Reason().find(c.said), std::string::npos) << parsed.Reason();
    }
}

TEST(RecordLine, ALineFromBeforeIdsIsNamedByItsBytes) {
    const std::string old =
        R"({"start":"2026-12-01T10:00:00.000Z","end":"2026-12-01T10:00:30.500Z","port":"COM3","image":"RV",)"
        R"("blocks":645,"sha256":"ab","outcome":"success","exit_code":0,"blocks_accepted":645,"resends":0,"errors":[]})";
    // The same line with and without its line end must give one id, so the newline is no part of
    // what the id is made from.
    const auto first = ParseRecord(old + "\n");
    const auto second = ParseRecord(old);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id, second->id);
    // The third group begins with 5, the UUID version for names hashed into ids, where a fresh id
    // from NewRecordId has 4 there.
    EXPECT_TRUE(
        std::regex_match(first->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    // With no duration_s key the duration is end minus start: 10:00:30.500 less 10:00:00.000 is
    // 30.5 s.
    EXPECT_DOUBLE_EQ(first->durationSeconds, 30.5);
    EXPECT_TRUE(first->station.empty());
    // One changed character, COM3 to COM4, is enough for another id.
    const auto other = ParseRecord(std::regex_replace(old, std::regex("COM3"), "COM4"));
    EXPECT_NE(other->id, first->id);
}

TEST(RecordLine, WhatIsNoRecordIsSaidSo) {
    const std::string good = RecordJson(Sample());
    // The last eight each spoil one thing in a good line: its length, a type, an outcome name, the
    // month, two numbers, the Z of the start, a required key. 1e19 is past the largest signed
    // 64-bit integer, about 9.22e18, and 99999999999 past the largest 32-bit one, 2147483647.
    for (const std::string& line :
         {std::string(""), std::string("garbage \xff\x01"), std::string("[1,2]"), good.substr(0, good.size() / 2),
          std::regex_replace(good, std::regex("\"blocks\":645"), "\"blocks\":\"many\""),
          std::regex_replace(good, std::regex("\"outcome\":\"device-errors\""), "\"outcome\":\"fine\""),
          std::regex_replace(good, std::regex("2026-12-16T08"), "2026-13-16T08"),
          std::regex_replace(good, std::regex("\"blocks\":645"), "\"blocks\":1e19"),
          std::regex_replace(good, std::regex("\"resends\":3"), "\"resends\":99999999999"),
          std::regex_replace(good, std::regex("(\"start\":\"[^\"]*)Z"), "$1+03:00"),
          std::regex_replace(good, std::regex(",\"port\":\"[^\"]*\""), "")}) {
        SCOPED_TRACE(line);
        const auto parsed = ParseRecord(line);
        EXPECT_FALSE(parsed);
        EXPECT_FALSE(parsed.Reason().empty());
    }
}

// What the table cannot hold whole is refused by name, never cut or wrapped:
// a cut id would make two foreign records one, a wrapped year another time.
TEST(RecordLine, WhatTheTableCannotHoldIsRefusedByName) {
    const std::string good = RecordJson(Sample());
    const std::string id37(37, 'i'), station256(256, 's');
    const struct {
        std::string line;
        const char* said;
    } cases[] = {
        {std::regex_replace(good, std::regex("\"id\":\"[^\"]*\""), "\"id\":\"" + id37 + "\""), "id is 37 characters"},
        {std::regex_replace(good, std::regex("\"station\":\"[^\"]*\""), "\"station\":\"" + station256 + "\""),
         "station is 256 characters"},
        {std::regex_replace(good, std::regex("\"port\":\"[^\"]*\""), "\"port\":\"" + station256 + "\""), "port is 256"},
        {std::regex_replace(good, std::regex("2026-12-16T08"), "9999-12-16T08"), "out of range"},
        {std::regex_replace(good, std::regex("2026-12-16T08"), "1001-12-16T08"), "out of range"},
        {std::regex_replace(good, std::regex("\"duration_s\":[0-9.]+"), "\"duration_s\":-1500000015"),
         "duration_s is out of range"},
        {std::regex_replace(good, std::regex("\"duration_s\":[0-9.]+"), "\"duration_s\":1e300"),
         "duration_s is out of range"},
        {std::regex_replace(good, std::regex("\"unit\":null"), "\"unit\":\"" + std::string(65, 'u') + "\""),
         "unit is 65 characters"},
        // A NUL no text column holds: a foreign record's unit cut there would be another unit.
        {std::regex_replace(good, std::regex("\"unit\":null"), "\"unit\":\"U\\u0000X\""), "unit holds a NUL"},
        {std::regex_replace(good, std::regex("\"station\":\"[^\"]*\""), "\"station\":\"s\\u0000\""),
         "station holds a NUL"},
        {std::regex_replace(good, std::regex("\"program\":\"[^\"]*\""), "\"program\":\"\\u0000\""),
         "program holds a NUL"},
        {std::regex_replace(good, std::regex("\"port\":\"[^\"]*\""), "\"port\":\"COM\\u00003\""), "port holds a NUL"},
        {std::regex_replace(good, std::regex("\"image\":\"[^\"]*\""), "\"image\":\"RV\\u0000\""), "image holds a NUL"},
        {std::regex_replace(good, std::regex("\"unit\":null"), "\"unit\":null,\"adapter_serial\":\"A\\u0000\""),
         "adapter_serial holds a NUL"},
        {std::regex_replace(good, std::regex("\"sha256\":\"a"), "\"sha256\":\"\\u0000"), "sha256 holds a NUL"},
        {std::regex_replace(good, std::regex("\"id\":\"[^\"]*\""), "\"id\":\"i\\u0000d\""), "id holds a NUL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ASSERT_NE(c.line, good) << "the case changes the record";
        const auto parsed = ParseRecord(c.line);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.Reason().find(c.said), std::string::npos) << parsed.Reason();
    }
    // The longest that fit are taken whole.
    const std::string fits =
        std::regex_replace(good, std::regex("\"station\":\"[^\"]*\""), "\"station\":\"" + std::string(255, 's') + "\"");
    ASSERT_TRUE(ParseRecord(fits));
    EXPECT_EQ(ParseRecord(fits)->station.size(), 255u);
    // The errors column keeps a JSON array, which writes a NUL as \u0000.
    const auto error = ParseRecord(std::regex_replace(good, std::regex("CRC error"), "CRC\\u0000error"));
    ASSERT_TRUE(error) << error.Reason();
    EXPECT_EQ(error->errors[0], std::string("Block 5: CRC\0error", 18));
    EXPECT_TRUE(FitsRecord("--station-name", std::string(255, 's')));
    EXPECT_EQ(FitsRecord("--station-name", station256).Reason(),
              "--station-name is 256 characters long; at most 255 are kept");
}

TEST(RecordLine, IdsAreVersionFourUuidsAndDistinct) {
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        const std::string id = NewRecordId();
        ASSERT_TRUE(
            std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << id;
        ids.insert(id);
    }
    // The set folds equal ids into one, so 1000 entries after 1000 insertions means no id came
    // twice.
    EXPECT_EQ(ids.size(), 1000u);
}

TEST(RecordTable, ErrorsAreCutToTheColumnWithWhatWasLeftOut) {
    // Each line has 169 characters, so fifty of them with quotes and commas make about 8600, more
    // than the 8000 the column takes.
    std::vector<std::string> errors(
        50, "Block 17: CRC error, a long line of text that says a great deal more " + std::string(100, 'x'));
    const std::string column = ErrorsColumn(errors);
    EXPECT_LE(FromUtf8(column).size(), 8000u);
    const auto list = nlohmann::json::parse(column);
    ASSERT_TRUE(list.is_array());
    // The last entry is the note itself, so size - 1 lines were kept and 50 - (size - 1) = 51 -
    // size left out. With 46 lines kept the list has 47 entries and the note says 4.
    EXPECT_EQ(list.back().get<std::string>(), "... and " + std::to_string(51 - list.size()) + " more error lines");
    EXPECT_EQ(ErrorsColumn({"a"}), R"(["a"])");
}

// A store in memory: ids stored once, and failures or a hang on request.
class MemoryStore final : public RecordStore {
public:
    // Kept apart from the store because the sender owns its store, while the test must set and
    // read this from outside. The mutex guards every field but hang, which is atomic because
    // Insert polls it without the lock.
    struct Shared {
        std::mutex mutex;
        std::vector<std::string> inserted;  // every insert, repeats included
        std::set<std::string> stored;
        // How many of the next Connect calls fail; each failure takes one off, and after that
        // connecting works.
        int failConnects = 0;
        std::vector<std::chrono::steady_clock::time_point> connects;
        std::atomic<bool> hang{false};
    };
    explicit MemoryStore(std::shared_ptr<Shared> shared) : m(std::move(shared)) {}
    Status Connect() override {
        std::lock_guard lock(m->mutex);
        // Noted before the outcome is decided, so failed attempts are in the list too and the
        // pauses between them can be measured.
        m->connects.push_back(std::chrono::steady_clock::now());
        if (m->failConnects > 0) {
            --m->failConnects;
            return Failed("could not connect to server: Connection refused");
        }
        return Done{};
    }
    Status Insert(const UpdateRecord& record) override {
        while (m->hang) std::this_thread::sleep_for(1ms);
        // Locked only after the hang is over. Held during it, the mutex would block the test
        // whenever it looked at the shared state.
        std::lock_guard lock(m->mutex);
        // The list keeps order and repeats, the set only distinct ids, so a record delivered twice
        // shows in the first and not in the second.
        m->inserted.push_back(record.id);
        m->stored.insert(record.id);
        return Done{};
    }
    void Disconnect() override {}

private:
    std::shared_ptr<Shared> m;
};

class Spool : public ::testing::Test {
protected:
    void SetUp() override {
        // Named for this process too: the seed is 0 unless shuffled, and the
        // same test of another build run beside this one would share the log.
        static const std::string process = std::to_string(std::random_device{}());
        m_log = (fs::temp_directory_path() /
                 ("brivane-spool-" + process + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                    .string();
        fs::remove(m_log);
        fs::remove(RecordSender::ProgressPath(m_log));
    }
    void TearDown() override {
        fs::remove(m_log);
        fs::remove(RecordSender::ProgressPath(m_log));
    }
    std::vector<std::string> Append(int count) {
        std::vector<std::string> ids;
        std::ofstream log(m_log, std::ios::app | std::ios::binary);
        for (int i = 0; i < count; ++i) {
            const UpdateRecord r = Sample(i);
            ids.push_back(r.id);
            log << RecordJson(r);
        }
        return ids;
    }
    std::unique_ptr<RecordSender> Sender(SenderPauses pauses = {10ms, 40ms}) {
        return std::make_unique<RecordSender>(m_log, std::make_unique<MemoryStore>(m_store), nullptr, pauses);
    }
    bool Stored(std::size_t count, std::chrono::seconds limit = 20s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            {
                std::lock_guard lock(m_store->mutex);
                if (m_store->stored.size() >= count) return true;
            }
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(5ms);
        }
    }
    std::string m_log;
    std::shared_ptr<MemoryStore::Shared> m_store = std::make_shared<MemoryStore::Shared>();
};

TEST_F(Spool, DeliversOldestFirstAndALaterRunGoesOnWhereThisOneStopped) {
    auto ids = Append(3);
    auto sender = Sender();
    ASSERT_TRUE(Stored(3));
    // Has to come before the second sender: the assignment below builds the new one before it
    // destroys the old, and without Stop both would work on the same log for a moment.
    EXPECT_TRUE(sender->Stop(2s));
    EXPECT_EQ(sender->State().waiting, 0u);
    const auto more = Append(2);
    ids.insert(ids.end(), more.begin(), more.end());
    sender = Sender();
    ASSERT_TRUE(Stored(5));
    EXPECT_TRUE(sender->Stop(2s));
    std::lock_guard lock(m_store->mutex);
    EXPECT_EQ(m_store->inserted, ids) << "in order, and none sent twice";
}

TEST_F(Spool, WhatIsLeftIsDeliveredOnStop) {
    // The log does not exist yet, since SetUp removed it, so the sender also has to start without
    // a file.
    auto sender = Sender();
    Append(4);
    sender->Wake();
    // Nothing waits for the store here: whatever has not gone out yet must be delivered by Stop
    // itself, within its 2 s.
    EXPECT_TRUE(sender->Stop(2s));
    std::lock_guard lock(m_store->mutex);
    EXPECT_EQ(m_store->stored.size(), 4u);
}

TEST_F(Spool, LinesThatAreNoRecordsArePassedOver) {
    Append(1);
    {
        std::ofstream log(m_log, std::ios::app | std::ios::binary);
        // Three lines to pass over: plain text, one of 3 MiB, and valid JSON whose start is a
        // number. The long one must count once, for 3 skipped in all.
        log << "not a record\n" << std::string(3 << 20, 'x') << "\n{\"start\":1}\n";
    }
    // A good record after the bad lines shows that the sender finds the next line start again.
    Append(1);
    auto sender = Sender();
    ASSERT_TRUE(Stored(2));
    EXPECT_TRUE(sender->Stop(2s));
    EXPECT_EQ(sender->State().skipped, 3u);
    EXPECT_EQ(sender->State().waiting, 0u);
}

TEST_F(Spool, AFailingStoreIsTriedAgainAfterLongerPausesAndMissesNothing) {
    // Four refusals and then a success make the five connects counted below.
    m_store->failConnects = 4;
    const auto ids = Append(3);
    // Both are declared before the sender, so they are destroyed after it and the callback never
    // writes to a dead vector.
    std::vector<SenderState> told;
    std::mutex toldMutex;
    RecordSender sender(m_log, std::make_unique<MemoryStore>(m_store),
                        [&](const SenderState& state) {
                            std::lock_guard lock(toldMutex);
                            told.push_back(state);
                        },
                        {20ms, 60ms});
    ASSERT_TRUE(Stored(3));
    EXPECT_TRUE(sender.Stop(2s));
    std::lock_guard lock(m_store->mutex);
    EXPECT_EQ(m_store->inserted, ids);
    // 20, 40, 60, 60 ms: each pause at least what it should be.
    ASSERT_EQ(m_store->connects.size(), 5u);
    const std::chrono::milliseconds least[] = {20ms, 40ms, 60ms, 60ms};
    // Only lower bounds are checked, because a busy machine can stretch a pause. The pause doubles
    // from 20 ms to 40, and 80 is held to the 60 ms maximum.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_GE(m_store->connects[i + 1] - m_store->connects[i], least[i]) << i;
    std::lock_guard toldLock(toldMutex);
    const auto refused = std::find_if(told.begin(), told.end(), [](const auto& s) { return !s.problem.empty(); });
    ASSERT_NE(refused, told.end());
    // At the first refusal nothing has been delivered, so all three records still wait.
    EXPECT_EQ(refused->waiting, 3u);
    EXPECT_FALSE(told.back().problem.size());
    EXPECT_TRUE(told.back().reached);
}

// A run that ends while the sender waits out a failure cuts the pause short
// for one last try within its grace, and only one: a store back by then takes
// every record, one still down ends delivery at once.
TEST_F(Spool, ARunsEndCutsThePauseShortForOneLastTry) {
    for (const int failing : {1, 1000}) {
        SCOPED_TRACE(failing);
        TearDown();
        m_store = std::make_shared<MemoryStore::Shared>();
        m_store->failConnects = failing;
        const auto ids = Append(3);
        auto sender = Sender({30s, 30s});
        ASSERT_TRUE(Stored(0));
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (sender->State().problem.empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        ASSERT_FALSE(sender->State().problem.empty()) << "the first connection failed";
        EXPECT_TRUE(sender->Stop(20s));
        std::lock_guard lock(m_store->mutex);
        EXPECT_EQ(m_store->connects.size(), 2u);
        EXPECT_EQ(m_store->inserted, failing == 1 ? ids : std::vector<std::string>{});
        EXPECT_EQ(sender->State().waiting, failing == 1 ? 0u : 3u);
    }
}

TEST_F(Spool, ALogReplacedByAnotherIsDeliveredFromItsStart) {
    Append(3);
    auto sender = Sender();
    ASSERT_TRUE(Stored(3));
    EXPECT_TRUE(sender->Stop(2s));
    // A new log, longer than where the old one was delivered to.
    fs::remove(m_log);
    // The new lines are as long as the old ones, so the old position falls exactly after the
    // third. Going on from there would store 3 + 2 = 5 ids, not the 8 waited for: the sender must
    // notice that the content is another.
    Append(5);
    sender = Sender();
    ASSERT_TRUE(Stored(8));
    EXPECT_TRUE(sender->Stop(2s));
}

TEST_F(Spool, AStoreThatHangsDoesNotHoldTheProgram) {
    Append(1);
    m_store->hang = true;
    auto sender = Sender();
    // Inside Insert by now or soon; either way Stop returns within its grace.
    const auto before = std::chrono::steady_clock::now();
    const bool stopped = sender->Stop(200ms);
    // Ten times the grace, to allow for a slow machine, yet finite: a Stop that waited for Insert
    // would never return, as hang is cleared only afterwards.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    // Cleared whether or not Stop succeeded, because a thread still inside Insert can leave it
    // only this way.
    m_store->hang = false;
    if (!stopped) {
        // The thread ends by itself once the store lets go.
        sender.reset();
    }
}

}  // namespace
