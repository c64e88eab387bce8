// The station page's state in-process: what the station publishes reaches
// clients coalesced but with every outcome, and a client that falls behind
// is dropped.

#include "page_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "station_page_fixture.h"
#include "text.h"
#include "update_record.h"

using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// The data of each event of this kind in a stream's text, in order.
std::vector<Json> Events(const std::string& text, const std::string& kind) {
    std::vector<Json> events;
    const std::string head = "event: " + kind + "\ndata: ";
    for (auto at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const auto start = at + head.size();
        events.push_back(Json::parse(text.substr(start, text.find('\n', start) - start), nullptr, false));
    }
    return events;
}

TEST(PageState, TheNewestProgressWinsAndEveryOutcomeIsDelivered) {
    PageState state(Header(), Ports(2));
    auto client = state.Connect();
    const auto whole = Events(client->Next(1s), "state");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0]["ports"].size(), 2u);
    EXPECT_EQ(whole[0]["ports"][0]["title"], "Ждёт прибор");

    for (int block = 1; block <= 100; ++block) state.SetProgress(0, block);
    const auto progress = Events(client->Next(5s), "port");
    ASSERT_EQ(progress.size(), 1u) << "a hundred blocks, one event";
    EXPECT_EQ(progress[0]["blocks_accepted"], 100);

    // Inside the rate limit, an outcome goes out at once, with what came after it.
    state.SetProgress(0, 101);
    state.SetPort(0, Outcome("ttyUSB0", UpdateOutcome::DeviceErrors, 101), true);
    state.SetPort(1, Outcome("ttyUSB1", UpdateOutcome::Success, 645), true);
    const auto outcomes = Events(client->Next(5s), "port");
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0]["state"], "failed");
    EXPECT_EQ(outcomes[0]["title"], "Сбой");
    EXPECT_EQ(outcomes[0]["reason"], "Не выполнено: принято 101 из 645");
    EXPECT_EQ(outcomes[1]["state"], "success");
    EXPECT_EQ(outcomes[1]["reason"], "Обновление завершено успешно");
    EXPECT_EQ(outcomes[1]["counts"], "Обновлено: 1, сбоев: 0");
}

TEST(PageState, APortIsSentAtMostFourTimesASecond) {
    PageState state(Header(), Ports(1));
    auto client = state.Connect();
    client->Next(1s);
    std::atomic<bool> stop{false};
    std::thread station([&] {
        for (int block = 1; !stop; ++block) {
            state.SetProgress(0, block % 645);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::chrono::steady_clock::time_point> sent;
    while (sent.size() < 5) {
        if (!Events(client->Next(5s), "port").empty()) sent.push_back(std::chrono::steady_clock::now());
    }
    stop = true;
    station.join();
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i] - sent[i - 1], 240ms);
}

TEST(PageState, AClientThatFallsBehindIsDroppedAndTheOthersGoOn) {
    PageState state(Header(), Ports(1));
    auto behind = state.Connect();
    auto reading = state.Connect();
    behind->Next(1s);
    reading->Next(1s);
    for (std::size_t i = 0; i <= PageState::kMaxQueued; ++i) {
        state.SetPort(0, Outcome("ttyUSB0", UpdateOutcome::Success, 645), true);
        if (i % 8 == 0) {
            EXPECT_FALSE(reading->Next(1s).empty());
        }
    }
    EXPECT_TRUE(behind->Dropped());
    EXPECT_TRUE(behind->Next(1s).empty()) << "its stream ends";
    EXPECT_FALSE(reading->Dropped());
    EXPECT_FALSE(reading->Next(1s).empty());
}

// What waits, for a database or for a port, is in the state and the totals
// only once the station has said it counts it.
TEST(PageState, WhatWaitsIsShownOnlyOnceSet) {
    struct Case {
        const char* key;
        void (PageState::*set)(std::optional<std::size_t>);
    };
    for (const Case c :
         {Case{"records_waiting", &PageState::SetRecordsWaiting}, Case{"scan_waiting", &PageState::SetScanWaiting}}) {
        SCOPED_TRACE(c.key);
        PageState state(Header(), Ports(1));
        EXPECT_FALSE(Json::parse(state.StateJson()).contains(c.key));
        auto client = state.Connect();
        client->Next(1s);
        (state.*c.set)(0);
        (state.*c.set)(12);
        const auto totals = Events(client->Next(5s), "totals");
        ASSERT_EQ(totals.size(), 1u);
        EXPECT_EQ(totals[0][c.key], 12);
        EXPECT_EQ(Json::parse(state.StateJson())[c.key], 12);
        (state.*c.set)(std::nullopt);
        EXPECT_FALSE(Json::parse(state.StateJson()).contains(c.key));
    }
}

// The outcome is a tile's big word, its reason below; the call for the next
// serial, or the unit the port is armed for, is a smaller line; the unit
// named is the one the outcome belongs to; sending says its percent and the
// time left; three failures in a row are counted on it. In the state and in
// the stream alike.
TEST(PageState, ATileTellsItsOutcomeBigTheUnitItBelongsToAndCallsForTheNext) {
    struct Case {
        const char* name;
        bool scan, sending;
        UpdateOutcome outcome;
        int accepted;
        std::optional<std::string> unit, next;
        std::optional<double> left;
        const char *state, *title, *reason, *call;
    };
    const UpdateOutcome none = UpdateOutcome::Pending, failed = UpdateOutcome::DeviceErrors;
    const std::nullopt_t no = std::nullopt;
    const std::vector<Case> cases = {
        {"no unit named", false, false, none, 0, no, no, no, "waiting", "Ждёт прибор", "", ""},
        {"armed", false, false, none, 0, "U-0001", no, no, "waiting", "Ждёт прибор", "", ""},
        {"sending, the pace not yet known", false, true, none, 0, "U-0001", no, no, "sending", "Обновление: 0 %",
         "блок 1 из 645", ""},
        {"sending", false, true, none, 120, "U-0001", no, 84.4, "sending", "Обновление: 18 %",
         "блок 121 из 645 · осталось 1:24", ""},
        {"sending, an hour left", false, true, none, 1, no, no, 3725, "sending", "Обновление: 0 %",
         "блок 2 из 645 · осталось 1:02:05", ""},
        {"the last block", false, true, none, 644, no, no, 0.2, "sending", "Обновление: 99 %",
         "блок 645 из 645 · осталось 0:00", ""},
        {"the first serial called for", true, false, none, 0, no, no, no, "scan", "Сканируйте номер", "", ""},
        {"called for after a success", true, false, UpdateOutcome::Success, 645, "U-0001", no, no, "scan", "Обновлено",
         "Обновление завершено успешно", "Сканируйте номер"},
        {"called for after a failure", true, false, failed, 5, "U-0002", no, no, "scan", "Сбой",
         "Не выполнено: принято 5 из 645", "Сканируйте номер"},
        {"armed for the next after a failure", false, false, failed, 5, "U-0002", "U-0003", no, "failed", "Сбой",
         "Не выполнено: принято 5 из 645", "Ждёт прибор № U-0003"},
        {"an outcome without scanning", false, false, UpdateOutcome::Success, 645, no, no, no, "success", "Обновлено",
         "Обновление завершено успешно", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageState state(Header(), Ports(1));
        auto client = state.Connect();
        client->Next(1s);
        PagePort port = Outcome("ttyUSB0", c.outcome, c.accepted);
        port.scan = c.scan;
        port.sending = c.sending;
        port.unit = c.unit;
        port.nextUnit = c.next;
        port.secondsLeft = c.left;
        port.failedInRow = c.outcome == failed ? 3 : 0;
        state.SetPort(0, port, true);
        const Json tile = Json::parse(state.StateJson())["ports"][0];
        EXPECT_EQ(tile["state"], c.state);
        EXPECT_EQ(tile["title"], c.title);
        EXPECT_EQ(tile["reason"], c.reason);
        EXPECT_EQ(tile["call"], c.call);
        EXPECT_EQ(tile["unit"], c.unit ? Json(*c.unit) : Json());
        EXPECT_EQ(tile["next_unit"], c.next ? Json(*c.next) : Json());
        EXPECT_EQ(tile["percent"].is_null(), !c.sending);
        EXPECT_EQ(tile["seconds_left"].is_null(), !(c.sending && c.left));
        EXPECT_EQ(tile["failed_in_row"], port.failedInRow);
        const auto sent = Events(client->Next(5s), "port");
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0], tile);
    }
}

// The page names its station, and each tile its unit, as the records do, in
// its state and in its stream, however the text given steers a terminal or
// breaks UTF-8; no control byte ever leaves raw.
TEST(PageState, NamesTheStationAndItsUnitsAsTheRecordsDo) {
    const std::vector<std::string> names = {
        "bench-3",
        "Стенд 3",
        "line\x1b[2J\x1b]0;owned\x07",
        std::string("nul\0inside", 10),
        "tab\tand\r\nnew line",
        "\xc2\x9b"
        "31m C1 control",
        "not UTF-8 \xff\xfe",
        "\x7f",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(Printable(name));
        UpdateRecord record;
        record.station = name;
        record.unit = name;
        const Json recorded = Json::parse(RecordJson(record));
        PageHeader header = Header();
        header.station = name;
        PageState state(header, Ports(1));
        PagePort port;
        port.port = "ttyUSB0";
        port.unit = name;
        state.SetPort(0, port, false);
        const std::string text = state.StateJson();
        EXPECT_EQ(Json::parse(text)["station"], recorded["station"]);
        EXPECT_EQ(Json::parse(text)["ports"][0]["unit"], recorded["unit"]);
        const auto raw = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
        EXPECT_TRUE(std::none_of(text.begin(), text.end(), raw) && text.find("\xc2\x9b") == text.npos) << text;
        auto client = state.Connect();
        const auto whole = Events(client->Next(1s), "state");
        ASSERT_EQ(whole.size(), 1u);
        EXPECT_EQ(whole[0]["station"], recorded["station"]);
        EXPECT_EQ(whole[0]["ports"][0]["unit"], recorded["unit"]);
    }
}

}  // namespace
