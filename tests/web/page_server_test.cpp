// The pages' server in-process, on loopback, with the station page as its
// source: no client, however slow, silent or malformed, costs more than its
// bounds. Limits that take time are given short here.

#include "page_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "http_client.h"
#include "page_assets.h"
#include "page_state.h"
#include "station_page_fixture.h"

using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// Time limits short enough to be waited out, long enough for a loaded machine
// to send a whole request at once within them.
PageServerLimits ShortLimits() {
    PageServerLimits limits;
    limits.head = 1s;
    limits.write = 500ms;
    return limits;
}

class PageServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start("127.0.0.1", 0).Ok()); }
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
    const std::vector<Case> cases = {
        {"an over-long request line", "GET /" + std::string(100000, 'a'), 414},
        {"huge headers", "GET / HTTP/1.1\r\n" + std::string(300, 'X') + ": " + std::string(100000, 'y'), 431},
        {"many headers",
         "GET / HTTP/1.1\r\n" +
             [] {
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
    ASSERT_EQ(PageServerLimits{}.maxRequestLine, 2048u);
    for (const auto& [length, status] : cases) {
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
            EXPECT_EQ(connection.Status(), status) << connection.text.substr(0, 200);
        }
    }
}

// A sender that dribbles its request is cut off at the head's deadline, and
// nobody else waits for it meanwhile.
TEST_F(PageServerTest, ASlowSenderIsCutOffAndHoldsNobodyUp) {
    PageServer quick(source, StationPage(), "/api/state");
    ASSERT_TRUE(quick.Start("127.0.0.1", 0, ShortLimits()).Ok());
    HttpConnection slow(quick.Port());
    std::atomic<bool> stop{false};
    std::thread dribble([&] {
        const std::string request = "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(200, 'z');
        for (std::size_t i = 0; i < request.size() && !stop; ++i) {
            if (!slow.Send(request.substr(i, 1))) break;
            std::this_thread::sleep_for(100ms);
        }
    });
    for (int i = 0; i < 5; ++i) {
        HttpConnection other(quick.Port());
        EXPECT_EQ(Fetch(other, "/api/state").Status(), 200);
    }
    EXPECT_TRUE(slow.ReadToEnd(ShortLimits().head + 10s));
    EXPECT_EQ(slow.Status(), 408) << slow.text;
    stop = true;
    dribble.join();
}

TEST_F(PageServerTest, TheThirtyThirdClientIsTurnedAway) {
    std::vector<std::unique_ptr<HttpConnection>> streams;
    for (int i = 0; i < PageServerLimits{}.maxClients; ++i) {
        streams.push_back(std::make_unique<HttpConnection>(server.Port()));
        streams.back()->Get("/api/events");
        ASSERT_TRUE(streams.back()->ReadUntil([](const std::string& t) { return t.find("event: state") != t.npos; }))
            << "client " << i;
    }
    HttpConnection extra(server.Port());
    extra.Get("/");
    EXPECT_TRUE(extra.ReadToEnd());
    EXPECT_TRUE(extra.Status() == 503 || extra.text.empty()) << extra.text;
    // Every stream still gets what the station publishes.
    state.SetPort(0, Outcome("ttyUSB0", UpdateOutcome::Success, 645), true);
    for (auto& stream : streams)
        EXPECT_TRUE(stream->ReadUntil([](const std::string& t) { return t.find("\"state\":\"success\"") != t.npos; }));
    // One leaves: there is room again.
    streams.pop_back();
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
    PageServer quick(source, StationPage(), "/api/state");
    ASSERT_TRUE(quick.Start("127.0.0.1", 0, ShortLimits()).Ok());
    HttpConnection silent(quick.Port(), 4096);
    silent.Get("/api/events");
    HttpConnection reading(quick.Port());
    reading.Get("/api/events");
    // Each stream is served once its first state is sent, the silent one too
    // (its request may be taken after the reader's); then it reads no more.
    const auto served = [](const std::string& t) { return t.find("event: state") != t.npos; };
    ASSERT_TRUE(silent.ReadUntil(served));
    ASSERT_TRUE(reading.ReadUntil(served));
    const int before = quick.Clients();
    ASSERT_EQ(before, 2);
    const auto count = [](const std::string& text) {
        std::size_t events = 0;
        for (auto at = text.find("event: port"); at != std::string::npos; at = text.find("event: port", at + 1))
            ++events;
        return events;
    };
    const auto end = std::chrono::steady_clock::now() + 60s;
    std::size_t published = 0;
    while (quick.Clients() == before && std::chrono::steady_clock::now() < end) {
        state.SetPort(published % 2, Outcome("ttyUSB0", UpdateOutcome::DeviceErrors, 10), true);
        ++published;
        // The reader takes every outcome; the silent one falls behind.
        ASSERT_TRUE(reading.ReadUntil([&](const std::string& t) { return count(t) >= published; }));
    }
    EXPECT_EQ(quick.Clients(), 1) << "after " << published << " outcomes";
    state.SetProgress(1, 7);
    EXPECT_TRUE(reading.ReadUntil([](const std::string& t) { return t.find("\"blocks_accepted\":7") != t.npos; }));
}

TEST_F(PageServerTest, StopEndsEveryStreamAndConnection) {
    HttpConnection stream(server.Port());
    stream.Get("/api/events");
    ASSERT_TRUE(stream.ReadUntil([](const std::string& t) { return t.find("event: state") != t.npos; }));
    HttpConnection slow(server.Port());
    slow.Send("GET / HT");  // and nothing more
    HttpConnection silent(server.Port(), 4096);
    silent.Get("/api/events");
    server.Stop();
    EXPECT_TRUE(stream.ReadToEnd(5s));
    EXPECT_TRUE(slow.ReadToEnd(5s));
    EXPECT_EQ(server.Clients(), 0);
}

TEST_F(PageServerTest, APortInUseIsRefusedWithItsReason) {
    PageServer second(source, StationPage(), "/api/state");
    const Status started = second.Start("127.0.0.1", server.Port());
    ASSERT_FALSE(started.Ok());
    EXPECT_EQ(started.Reason(), "the address is already in use");
    PageServer nowhere(source, StationPage(), "/api/state");
    const Status foreign = nowhere.Start("192.0.2.1", 0);  // an address no machine here has
    ASSERT_FALSE(foreign.Ok());
    EXPECT_EQ(foreign.Reason(), "no such address on this computer");
}

}  // namespace
