// The station page's state and server in-process: what the station publishes
// reaches clients coalesced but with every outcome, and no client, however
// slow, silent or malformed, costs more than its bounds.

#include "page_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "http_client.h"
#include "page_assets.h"
#include "page_state.h"
#include "text.h"
#include "update_record.h"

using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// The 645 blocks here are repeated in Outcome and in the expected texts such as "принято 101 из
// 645", and the station name and image title are checked again by the server tests, so a change
// here has to be carried through to those.
PageHeader Header() {
    PageHeader header;
    header.station = "bench-3";
    header.imageTitle = "RV270-4K_V1.07";
    header.sha256 = std::string(64, 'a');
    header.blocks = 645;
    header.started = std::chrono::system_clock::now();
    return header;
}

// The index in this list is the port number that SetProgress and SetPort take, so port 1 is
// "ttyUSB1".
std::vector<std::string> Ports(int count) {
    std::vector<std::string> ports;
    for (int i = 0; i < count; ++i) ports.push_back("ttyUSB" + std::to_string(i));
    return ports;
}

// The data of each event of this kind in a stream's text, in order.
std::vector<Json> Events(const std::string& text, const std::string& kind) {
    std::vector<Json> events;
    // The data line must directly follow the event line to match, so an event framed in another
    // order counts as absent.
    const std::string head = "event: " + kind + "\ndata: ";
    for (auto at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
        const auto start = at + head.size();
        // Parsing runs with exceptions off: broken JSON becomes a discarded value that still
        // counts as an event but fails the comparisons made on it. If the text stops without a
        // newline, find gives npos and substr takes everything up to the end.
        events.push_back(Json::parse(text.substr(start, text.find('\n', start) - start), nullptr, false));
    }
    return events;
}

// The port has tried one device, so exactly one of updated and failed is 1. Anything but Success
// counts as failed, Pending included, which matters only to a test that reads the counts.
PagePort Outcome(const std::string& name, UpdateOutcome outcome, int accepted) {
    PagePort port;
    port.port = name;
    port.device = 1;
    port.blocks = 645;
    port.blocksAccepted = accepted;
    port.outcome = outcome;
    port.updated = outcome == UpdateOutcome::Success ? 1 : 0;
    port.failed = 1 - port.updated;
    return port;
}

TEST(PageState, TheNewestProgressWinsAndEveryOutcomeIsDelivered) {
    PageState state(Header(), Ports(2));
    auto client = state.Connect();
    // A client's first read brings the whole state. Taking it here leaves only changes for the
    // later reads, which is why the other tests also call Next once right after Connect.
    const auto whole = Events(client->Next(1s), "state");
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0]["ports"].size(), 2u);
    EXPECT_EQ(whole[0]["ports"][0]["title"], "Ждёт прибор");

    // All hundred calls are made before the client reads again, so each one replaces the waiting
    // progress of port 0 and only block 100 is left to send.
    for (int block = 1; block <= 100; ++block) state.SetProgress(0, block);
    const auto progress = Events(client->Next(5s), "port");
    ASSERT_EQ(progress.size(), 1u) << "a hundred blocks, one event";
    EXPECT_EQ(progress[0]["blocks_accepted"], 100);

    // Inside the rate limit, an outcome goes out at once, with what came after it.
    state.SetProgress(0, 101);
    state.SetPort(0, Outcome("ttyUSB0", UpdateOutcome::DeviceErrors, 101), true);
    state.SetPort(1, Outcome("ttyUSB1", UpdateOutcome::Success, 645), true);
    // Three changes were published but two events are expected: the progress to block 101 is
    // absorbed by port 0's outcome, which carries the same count, while the outcomes of both ports
    // arrive separately and in the order they were set.
    const auto outcomes = Events(client->Next(5s), "port");
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0]["state"], "failed");
    EXPECT_EQ(outcomes[0]["title"], "НЕ ВЫПОЛНЕНО");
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
    // The station thread publishes about every millisecond, far faster than the limit, so the
    // spacing seen below comes from the client's side. It uses state and stop by reference and
    // must be joined before they go out of scope.
    std::thread station([&] {
        for (int block = 1; !stop; ++block) {
            // The remainder keeps the block between 0 and 644, within the image, however long the
            // loop runs.
            state.SetProgress(0, block % 645);
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<std::chrono::steady_clock::time_point> sent;
    while (sent.size() < 5) {
        // A read may return without a port event, so only reads that carry one are timed. The time
        // is taken on return from Next, as a client would see it.
        if (!Events(client->Next(5s), "port").empty()) sent.push_back(std::chrono::steady_clock::now());
    }
    stop = true;
    station.join();
    // Four times a second means 250 ms between events; the 10 ms of slack allows for timing
    // jitter. Five arrivals give four gaps to check.
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_GE(sent[i] - sent[i - 1], 240ms);
}

TEST(PageState, AClientThatFallsBehindIsDroppedAndTheOthersGoOn) {
    PageState state(Header(), Ports(1));
    auto behind = state.Connect();
    auto reading = state.Connect();
    behind->Next(1s);
    reading->Next(1s);
    // The loop publishes kMaxQueued + 1 outcomes, one more than a queue may hold. Outcomes can't
    // be merged away as progress can, so the client that doesn't read must overflow.
    for (std::size_t i = 0; i <= PageState::kMaxQueued; ++i) {
        state.SetPort(0, Outcome("ttyUSB0", UpdateOutcome::Success, 645), true);
        // Reading at every eighth outcome keeps this client at most eight behind, so the same
        // flood leaves it connected.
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
        // A pointer to the setter lets both totals go through the same steps and be held to the
        // same rules.
        void (PageState::*set)(std::optional<std::size_t>);
    };
    for (const Case c :
         {Case{"records_waiting", &PageState::SetRecordsWaiting}, Case{"scan_waiting", &PageState::SetScanWaiting}}) {
        SCOPED_TRACE(c.key);
        PageState state(Header(), Ports(1));
        // Before the first set the key is absent altogether, not zero: zero would claim that the
        // station counts and that nothing waits.
        EXPECT_FALSE(Json::parse(state.StateJson()).contains(c.key));
        auto client = state.Connect();
        client->Next(1s);
        (state.*c.set)(0);
        (state.*c.set)(12);
        // Setting 0 and then 12 before the client reads gives a single totals event with the
        // newest value, just as progress is coalesced.
        const auto totals = Events(client->Next(5s), "totals");
        ASSERT_EQ(totals.size(), 1u);
        EXPECT_EQ(totals[0][c.key], 12);
        EXPECT_EQ(Json::parse(state.StateJson())[c.key], 12);
        (state.*c.set)(std::nullopt);
        // Setting nullopt takes the key out again, so a count can be withdrawn as well as changed.
        EXPECT_FALSE(Json::parse(state.StateJson()).contains(c.key));
    }
}

// A tile names the unit it tells of, and a port that waits for a serial says
// so while the last device's outcome line stays below, in the state and in
// the stream alike.
TEST(PageState, ATileTellsItsUnitAndCallsForTheNextSerial) {
    struct Case {
        const char* name;
        bool scan, sending;
        UpdateOutcome outcome;
        int accepted;
        std::optional<std::string> unit;
        const char *state, *title, *reason;
    };
    const UpdateOutcome none = UpdateOutcome::Pending;
    // The title of a sending port names the block under way, one past those accepted: 120 accepted
    // reads "блок 121 из 645". A port that calls for a scan has the state "scan" whatever its last
    // outcome, and that outcome moves to the reason line alone.
    const std::vector<Case> cases = {
        {"no unit named", false, false, none, 0, std::nullopt, "waiting", "Ждёт прибор", ""},
        {"armed", false, false, none, 0, "U-0001", "waiting", "Ждёт прибор", ""},
        {"updating its unit", false, true, none, 120, "U-0001", "sending", "Обновление: блок 121 из 645", ""},
        {"the first serial called for", true, false, none, 0, std::nullopt, "scan", "Сканируйте номер", ""},
        {"called for after a success", true, false, UpdateOutcome::Success, 645, "U-0001", "scan", "Сканируйте номер",
         "Обновление завершено успешно"},
        {"called for after a failure", true, false, UpdateOutcome::DeviceErrors, 5, "U-0002", "scan",
         "Сканируйте номер", "Не выполнено: принято 5 из 645"},
        {"an outcome without scanning", false, false, UpdateOutcome::Success, 645, std::nullopt, "success", "УСПЕШНО",
         "Обновление завершено успешно"},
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
        state.SetPort(0, port, true);
        // The tile is const, so operator[] requires the key to exist: a port without a unit must
        // still carry "unit", as null, rather than leave it out.
        const Json tile = Json::parse(state.StateJson())["ports"][0];
        EXPECT_EQ(tile["state"], c.state);
        EXPECT_EQ(tile["title"], c.title);
        EXPECT_EQ(tile["reason"], c.reason);
        EXPECT_EQ(tile["unit"], c.unit ? Json(*c.unit) : Json());
        const auto sent = Events(client->Next(5s), "port");
        ASSERT_EQ(sent.size(), 1u);
        // The whole object is compared, so a field added to the state but not to the stream's
        // event, or the other way round, fails here.
        EXPECT_EQ(sent[0], tile);
    }
}

// The page names its station, and each tile its unit, as the records do, in
// its state and in its stream, however the text given steers a terminal or
// breaks UTF-8; no control byte ever leaves raw.
TEST(PageState, NamesTheStationAndItsUnitsAsTheRecordsDo) {
    // The name with a NUL is given its length of 10, since a plain literal would end at the NUL.
    // The C1 control is split into two literals because the hex escape would otherwise swallow the
    // digits 3 and 1 that follow it.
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
        // The names hold control bytes, so the trace prints them through Printable to keep a
        // failure's output readable.
        SCOPED_TRACE(Printable(name));
        UpdateRecord record;
        record.station = name;
        record.unit = name;
        // The expected text is taken from the record's own JSON instead of being spelled out, so
        // the test demands agreement between page and record and follows if the cleaning rule
        // changes.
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
        // The parameter is unsigned because bytes of UTF-8 text would be negative in a signed char
        // and would wrongly pass as below 0x20. C1 controls take two bytes in UTF-8, so they need
        // the separate search on the next line.
        const auto raw = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
        EXPECT_TRUE(std::none_of(text.begin(), text.end(), raw) && text.find("\xc2\x9b") == text.npos) << text;
        // The client connects after the port is set, so its opening state event must already hold
        // both names; this checks the stream's copy as well as StateJson.
        auto client = state.Connect();
        const auto whole = Events(client->Next(1s), "state");
        ASSERT_EQ(whole.size(), 1u);
        EXPECT_EQ(whole[0]["station"], recorded["station"]);
        EXPECT_EQ(whole[0]["ports"][0]["unit"], recorded["unit"]);
    }
}

class PageServerTest : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, which the tests read back with server.Port(), so
    // runs side by side don't collide. A failed assertion here keeps the test body from running
    // against a server that isn't listening.
    void SetUp() override { ASSERT_TRUE(server.Start("127.0.0.1", 0).Ok()); }
    // The order of these members matters: source refers to state and server to source, and
    // destruction runs in reverse, so the server goes before what it reads from.
    PageState state{Header(), Ports(2)};
    PageStateSource source{state};
    PageServer server{source, StationPage(), "/api/state"};
};

TEST_F(PageServerTest, ServesThePageItsFilesAndItsState) {
    struct Case {
        std::string method, path;
        int status;
        std::string part;  // of the answer
    };
    // HEAD on /api/events must answer with the stream's headers and finish, whereas a GET there
    // stays open. The refused methods are tried on known paths, so the 405 can't be mistaken for
    // an unknown page.
    const std::vector<Case> cases = {
        {"GET", "/", 200, "<script src=\"/station.js\""},
        {"GET", "/station.css", 200, "Content-Type: text/css"},
        {"GET", "/station.js", 200, "new EventSource('/api/events')"},
        {"GET", "/api/state", 200, "\"station\":\"bench-3\""},
        {"HEAD", "/", 200, "Content-Length: "},
        {"HEAD", "/api/events", 200, "text/event-stream"},
        {"GET", "/nothing", 404, "no such page"},
        {"POST", "/api/state", 405, "Allow: GET, HEAD"},
        {"DELETE", "/", 405, "only GET and HEAD"},
        {"PUT", "/", 405, "only GET and HEAD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        HttpConnection connection(server.Port());
        Fetch(connection, c.path, c.method);
        EXPECT_EQ(connection.Status(), c.status) << connection.text;
        EXPECT_NE(connection.text.find(c.part), std::string::npos) << connection.text;
        // An answer to HEAD carries the headers alone, even where Content-Length announces a size.
        if (c.method == "HEAD") {
            EXPECT_TRUE(connection.Body().empty());
        }
    }
    HttpConnection connection(server.Port());
    const Json json = Json::parse(Fetch(connection, "/api/state").Body());
    EXPECT_EQ(json["image"]["title"], "RV270-4K_V1.07");
    EXPECT_EQ(json["ports"][1]["port"], "ttyUSB1");
}

TEST_F(PageServerTest, MalformedRequestsAreAnsweredOrClosed) {
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    };
    // The first three requests never finish their head, so the server must refuse them while bytes
    // are still arriving rather than wait for the blank line. The two with a body send none of it:
    // the header alone is enough for a 413.
    const std::vector<Case> cases = {
        {"an over-long request line", "GET /" + std::string(100000, 'a'), 414},
        {"huge headers", "GET / HTTP/1.1\r\n" + std::string(300, 'X') + ": " + std::string(100000, 'y'), 431},
        {"many headers",
         "GET / HTTP/1.1\r\n" +
             [] {
                 // Two thousand short lines, where the case before has a single enormous one, so
                 // the head grows by number rather than by the length of a header.
                 std::string lines;
                 for (int i = 0; i < 2000; ++i) lines += "X-" + std::to_string(i) + ": 1\r\n";
                 return lines;
             }(),
         431},
        {"bytes that are not HTTP", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), 400},
        {"a binary target", std::string("GET /\x01\x02 HTTP/1.1\r\n\r\n"), 400},
        {"another protocol", "GET / SPDY/3\r\n\r\n", 400},
        {"a body with a GET", "GET / HTTP/1.1\r\nContent-Length: 100000000\r\n\r\n", 413},
        {"a chunked body", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpConnection connection(server.Port());
        connection.Send(c.bytes);  // may fail half way once the server has answered and closed
        EXPECT_TRUE(connection.ReadToEnd());
        // An empty answer is accepted because closing a socket with unread input can reset the
        // connection, and the reset may discard the reply before the client reads it. What must
        // hold is that the connection ends.
        EXPECT_TRUE(connection.Status() == c.status || connection.text.empty()) << connection.text.substr(0, 200);
    }
}

// The request line's limit holds however its bytes arrive: whole in one
// write, or one byte at a time. Its length is what comes before its CRLF.
TEST_F(PageServerTest, ARequestLineOverItsLimitIsRefusedHoweverItArrives) {
    const std::string path = "/api/state?pad=";
    const std::string tail = " HTTP/1.1";
    const std::vector<std::pair<std::size_t, int>> cases = {
        {2048, 200}, {2049, 414}, {2500, 414}, {3071, 414}, {3072, 414}, {8000, 414},
    };
    // The table's edge, 2048 accepted and 2049 refused, is written in numbers; this stops the
    // build if the limit moves without the table.
    static_assert(PageServer::kMaxRequestLine == 2048);
    for (const auto& [length, status] : cases) {
        // The padding fills the line to the exact length: for 2048 it is 2048 - 4 for "GET " - 15
        // for the path - 9 for the tail, or 2020 letters. They sit in the query, so a line within
        // the limit still gets the state.
        const std::string line = "GET " + path + std::string(length - 4 - path.size() - tail.size(), 'a') + tail;
        ASSERT_EQ(line.size(), length);
        const std::string request = line + "\r\nHost: 127.0.0.1\r\n\r\n";
        for (const bool byByte : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (byByte ? " bytes, one at a time" : " bytes in one write"));
            HttpConnection connection(server.Port());
            // Sending may fail half way once the server has answered and closed.
            if (byByte) {
                connection.SendByteByByte(request);
            } else {
                connection.Send(request);
            }
            EXPECT_TRUE(connection.ReadToEnd());
            // Unlike the malformed requests above, an empty answer doesn't pass here: the refusal
            // has to reach the client even when it was still sending.
            EXPECT_EQ(connection.Status(), status) << connection.text.substr(0, 200);
        }
    }
}

// A sender that dribbles its request is cut off at the head's deadline, and
// nobody else waits for it meanwhile.
TEST_F(PageServerTest, ASlowSenderIsCutOffAndHoldsNobodyUp) {
    HttpConnection slow(server.Port());
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
        // The request is 250 bytes without a closing blank line, so at 100 ms a byte it dribbles
        // for about 25 seconds and would still be incomplete at the end.
        const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'z');
        for (std::size_t i = 0; i < request.size() && !stop; ++i) {
            // Once the server has closed the connection a send fails, and the thread ends without
            // waiting for the rest.
            if (!slow.Send(request.substr(i, 1))) break;
            std::this_thread::sleep_for(100ms);
        }
    });
    // These run while the dribble is going on; a server that handled one connection at a time
    // would leave them waiting behind it.
    for (int i = 0; i < 5; ++i) {
        HttpConnection other(server.Port());
        EXPECT_EQ(Fetch(other, "/api/state").Status(), 200);
    }
    // The deadline covers the whole head and isn't renewed by each byte, or the steady dribble
    // would keep the connection open. The ten seconds on top are slack for a busy machine.
    EXPECT_TRUE(slow.ReadToEnd(std::chrono::seconds(PageServer::kHeadSeconds + 10)));
    EXPECT_EQ(slow.Status(), 408) << slow.text;
    stop = true;
    dribble.join();
}

TEST_F(PageServerTest, TheThirtyThirdClientIsTurnedAway) {
    std::vector<std::unique_ptr<HttpConnection>> streams;
    for (int i = 0; i < PageServer::kMaxClients; ++i) {
        streams.push_back(std::make_unique<HttpConnection>(server.Port()));
        streams.back()->Get("/api/events");
        // Waiting for the state event proves that this client was admitted and is being served
        // before the next one connects, so the limit is exactly reached when the loop ends.
        ASSERT_TRUE(streams.back()->ReadUntil([](const std::string& t) { return t.find("event: state") != t.npos; }))
            << "client " << i;
    }
    HttpConnection extra(server.Port());
    extra.Get("/");
    EXPECT_TRUE(extra.ReadToEnd());
    // The client over the limit may see the 503 or only a closed connection, since its request can
    // cross with the close; being served the page would be the failure.
    EXPECT_TRUE(extra.Status() == 503 || extra.text.empty()) << extra.text;
    // Every stream still gets what the station publishes.
    state.SetPort(0, Outcome("ttyUSB0", UpdateOutcome::Success, 645), true);
    for (auto& stream : streams)
        EXPECT_TRUE(stream->ReadUntil([](const std::string& t) { return t.find("\"state\":\"success\"") != t.npos; }));
    // One leaves: there is room again.
    streams.pop_back();
    // The server learns of the closed stream only after some delay, so the request is repeated for
    // up to ten seconds instead of being expected to succeed at once.
    const auto end = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (status != 200 && std::chrono::steady_clock::now() < end) {
        HttpConnection again(server.Port());
        status = Fetch(again, "/api/state").Status();
    }
    EXPECT_EQ(status, 200);
}

// A client that opens the stream and never reads: dropped once what it was
// sent fills its buffers and the write times out, or its queue overflows;
// the station's publishing never waits for it, and another client goes on.
TEST_F(PageServerTest, AClientThatNeverReadsIsDropped) {
    HttpConnection silent(server.Port(), 4096);
    silent.Get("/api/events");
    HttpConnection reading(server.Port());
    reading.Get("/api/events");
    ASSERT_TRUE(reading.ReadUntil([](const std::string& t) { return t.find("event: state") != t.npos; }));
    // Both streams must be counted before the flood starts, because the loop below takes a change
    // in this number as the sign that the silent client was dropped.
    const int before = server.Clients();
    ASSERT_EQ(before, 2);
    // The count covers all the text received so far, so it can be compared directly with the
    // number of outcomes published.
    const auto count = [](const std::string& text) {
        std::size_t events = 0;
        for (auto at = text.find("event: port"); at != std::string::npos; at = text.find("event: port", at + 1))
            ++events;
        return events;
    };
    const auto end = std::chrono::steady_clock::now() + 60s;
    std::size_t published = 0;
    while (server.Clients() == before && std::chrono::steady_clock::now() < end) {
        // Each call is marked as an outcome, so none may be coalesced and every one adds to what
        // the silent client has outstanding.
        state.SetPort(published % 2, Outcome("ttyUSB0", UpdateOutcome::DeviceErrors, 10), true);
        ++published;
        // The reader takes every outcome; the silent one falls behind.
        ASSERT_TRUE(reading.ReadUntil([&](const std::string& t) { return count(t) >= published; }));
    }
    // Exactly one client is left: zero would mean that the reader was dropped too, and two that
    // the minute ran out first.
    EXPECT_EQ(server.Clients(), 1) << "after " << published << " outcomes";
    // A last change after the drop shows that the remaining stream is still live; block 7 wasn't
    // used before, so the match can't come from older text.
    state.SetProgress(1, 7);
    EXPECT_TRUE(reading.ReadUntil([](const std::string& t) { return t.find("\"blocks_accepted\":7") != t.npos; }));
}

TEST_F(PageServerTest, StopEndsEveryStreamAndConnection) {
    HttpConnection stream(server.Port());
    stream.Get("/api/events");
    ASSERT_TRUE(stream.ReadUntil([](const std::string& t) { return t.find("event: state") != t.npos; }));
    // Stop has to deal with three kinds of connection at once: a stream being read, a request
    // whose head is unfinished, and a stream whose client reads nothing.
    HttpConnection slow(server.Port());
    slow.Send("GET / HT");  // and nothing more
    HttpConnection silent(server.Port(), 4096);
    silent.Get("/api/events");
    server.Stop();
    // Each end must come within five seconds of Stop returning, and the count of zero also covers
    // the silent client, which isn't read here.
    EXPECT_TRUE(stream.ReadToEnd(5s));
    EXPECT_TRUE(slow.ReadToEnd(5s));
    EXPECT_EQ(server.Clients(), 0);
}

TEST_F(PageServerTest, APortInUseIsRefusedWithItsReason) {
    // It shares source with the fixture's server, which already listens on the port, so only the
    // address is in conflict. Start must report this through its status, with a reason an operator
    // can read.
    PageServer second(source, StationPage(), "/api/state");
    const Status started = second.Start("127.0.0.1", server.Port());
    ASSERT_FALSE(started.Ok());
    EXPECT_EQ(started.Reason(), "the address is already in use");
    PageServer nowhere(source, StationPage(), "/api/state");
    // Port 0 leaves the address as the only possible cause of the failure, so the two reasons
    // can't be confused.
    const Status foreign = nowhere.Start("192.0.2.1", 0);  // an address no machine here has
    ASSERT_FALSE(foreign.Ok());
    EXPECT_EQ(foreign.Reason(), "no such address on this computer");
}

}  // namespace
