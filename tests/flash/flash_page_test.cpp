// The station page: brivane-flash, the real program, with --station --serve,
// seen by a browser, /api/state and an event stream.

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>

#include "chromium.h"
#include "flash_program.h"
#include "free_port.h"
#include "http_client.h"
#include "protocol.h"

using namespace std::chrono_literals;

namespace {

using Json = nlohmann::json;

// The station page's port, once the station has said where it serves (--json).
int PagePort(const ChildProgram& flash) {
    // Stays 0 when the event does not appear within the 20 seconds, so callers assert that the
    // result is above zero before building a URL from it.
    int port = 0;
    WaitUntil(
        [&] {
            const std::string out = flash.OutSoFar();
            const std::string head = "{\"event\":\"page\",\"url\":\"http://127.0.0.1:";
            const auto at = out.find(head);
            // The digits follow the head directly and atoi stops at the first character that is
            // not one. If the output so far ends right after the head, atoi gives 0 and the wait
            // goes on.
            if (at != std::string::npos) port = std::atoi(out.c_str() + at + head.size());
            return port > 0;
        },
        20s);
    return port;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// The blocks_accepted of each port event for this port index in a stream, in order.
std::vector<int> BlockCounter(const std::string& stream, int index) {
    std::vector<int> blocks;
    // The closing comma belongs to the match: without it, index 1 would also pick up the events of
    // ports 10 to 19.
    const std::string head = "data: {\"index\":" + std::to_string(index) + ",";
    for (auto at = stream.find(head); at != std::string::npos; at = stream.find(head, at + 1)) {
        // A last line still without its newline gives npos here. The substr below then runs to the
        // end of the text, and a half-received event fails to parse and is skipped.
        const auto end = stream.find('\n', at);
        // Six is the length of "data: ", cut off so that the JSON alone is parsed. With false as
        // the last argument a bad text gives a discarded value instead of an exception, which is
        // why is_object is asked next.
        const Json event = Json::parse(stream.substr(at + 6, end - at - 6), nullptr, false);
        // Events in other states are left out, so the result follows the counter through the
        // sending alone.
        if (event.is_object() && event["state"] == "sending") blocks.push_back(event["blocks_accepted"]);
    }
    return blocks;
}

// The last JSON line of this event in the output.
Json LastEvent(const std::string& out, const std::string& name) {
    // Searching from the end finds the latest event of that name. With none the result is a JSON
    // null, which callers can tell by is_object.
    const auto at = out.rfind("{\"event\":\"" + name + "\"");
    if (at == std::string::npos) return nullptr;
    return Json::parse(out.substr(at, out.find('\n', at) - at), nullptr, false);
}

// What a tile shows, read from the page in the browser.
const char kTiles[] = R"((() => [...document.querySelectorAll('.tile')].map(t => ({
    state: t.className.replace('tile ', ''), port: t.querySelector('.port').textContent,
    device: t.querySelector('.device').textContent, title: t.querySelector('.title').textContent,
    reason: t.querySelector('.reason').textContent, error: t.querySelector('.error').textContent,
    counts: t.querySelector('.counts').textContent, unit: t.querySelector('.unit').textContent,
    call: t.querySelector('.call').textContent})))())";

// /api/state as the station gives it now.
Json StationState(int port) {
    // Each call opens its own connection, so it can be polled. A body that is not JSON comes back
    // as a discarded value, so polling callers check is_object before they index it.
    HttpConnection connection(port);
    return Json::parse(Fetch(connection, "/api/state").Body(), nullptr, false);
}

// One port succeeds and the other fails, and the same outcome is then compared in four places: the
// event stream, the tiles in the browser, /api/state and the summary printed at the end.
TEST(FlashStationPage, TwoPortsShownLiveInTheBrowserAndAsState) {
    // The devices stay off for 1.5 s, which gives the test time to subscribe to the event stream
    // before blocks are accepted. The counter check below needs at least two events from the
    // middle of the sending.
    Device good(StationDevice([](DeviceOptions& o) { o.powerOnDelay = 1500ms; }));
    Device bad(StationDevice([](DeviceOptions& o) {
        o.powerOnDelay = 1500ms;
        // Block 5 gets four refusals and no acceptance. Blocks count from 0, so 0 to 4 were
        // accepted, and the tile must say 5 of 645. The list ends with a CRC error, the error the
        // tile is expected to name.
        o.replies[5] = {REPLY_CRC_ERROR, REPLY_CRC_ERROR, REPLY_ADDRESS_ERROR, REPLY_CRC_ERROR};
    }));
    Flash flash({"--station", "--serve", "127.0.0.1:0", "--json", "--port", good.Port(), "--port", bad.Port()});
    const int port = PagePort(flash);
    ASSERT_GT(port, 0) << flash.OutSoFar();
    HttpConnection events(port);
    events.Get("/api/events");
    // The first state event shows that the subscription stands; going on earlier could miss the
    // start of the sending.
    ASSERT_TRUE(events.ReadUntil([](const std::string& t) { return t.find("event: state") != t.npos; }));
    ASSERT_TRUE(good.sim.WaitForBlocks(645, 60s));
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "{\"event\":\"failed\""); }));
    // Reading up to the success also collects the sending events before it in events.text, where
    // BlockCounter looks for them.
    ASSERT_TRUE(events.ReadUntil([](const std::string& t) { return Count(t, "\"state\":\"success\"") > 0; }));
    // Index 0 is the good device, since its --port comes first on the command line.
    const auto counter = BlockCounter(events.text, 0);
    ASSERT_GE(counter.size(), 2u) << events.text.substr(0, 3000);
    // Sorted order allows equal neighbours, so a counter stuck at one value would pass here; the
    // comparison of first and last below rules that out.
    EXPECT_TRUE(std::is_sorted(counter.begin(), counter.end()));
    EXPECT_LT(counter.front(), counter.back()) << "the block counter rises";

    HeadlessChromium browser("http://127.0.0.1:" + std::to_string(port) + "/", 1280, 720);
    ASSERT_TRUE(browser.Ready()) << "headless Chromium did not start";
    // Both tiles must have reached their outcome before the snapshot below is taken, or its texts
    // could still be those of an update under way.
    ASSERT_TRUE(browser.WaitFor("document.querySelectorAll('.tile.success, .tile.failed').length === 2", 30s))
        << browser.Evaluate(kTiles).dump();
    const Json tiles = browser.Evaluate(kTiles);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0]["port"], good.Port());
    EXPECT_EQ(tiles[0]["state"], "success");
    EXPECT_EQ(tiles[0]["title"], "Обновлено");
    EXPECT_EQ(tiles[0]["reason"], "Обновление завершено успешно");
    EXPECT_EQ(tiles[0]["counts"], "Обновлено: 1, сбоев: 0");
    EXPECT_EQ(tiles[0]["device"], "прибор 1");
    EXPECT_EQ(tiles[1]["state"], "failed");
    EXPECT_EQ(tiles[1]["title"], "Сбой");
    EXPECT_EQ(tiles[1]["reason"], "Не выполнено: принято 5 из 645");
    EXPECT_EQ(tiles[1]["error"], "Ошибка CRC при передачи блока N:5");
    EXPECT_EQ(tiles[1]["counts"], "Обновлено: 0, сбоев: 1");
    EXPECT_EQ(browser.Evaluate("document.getElementById('updated').textContent"), "1");
    EXPECT_EQ(browser.Evaluate("document.getElementById('failed').textContent"), "1");
    EXPECT_EQ(browser.Evaluate("document.getElementById('image').textContent"), "RV270-4K_V1.07");
    // The page shows the first 12 hex digits of the hash; /api/state is checked further down for
    // the whole of it.
    EXPECT_EQ(browser.Evaluate("document.getElementById('sha').textContent"),
              Sha256sum(BRIVANE_FIRMWARE_FILE).substr(0, 12));
    EXPECT_EQ(browser.Evaluate("document.getElementById('release').textContent"), "без подписи");
    // The whole page must fit the 720 pixel high window with two tiles.
    EXPECT_EQ(browser.Evaluate("document.documentElement.scrollHeight <= innerHeight"), true) << "no scrolling";

    HttpConnection stateConnection(port);
    // Taken before the signal, because the station stops serving when it ends. Both updates are
    // over by now, so the summary printed later must carry the same totals.
    const Json state = Json::parse(Fetch(stateConnection, "/api/state").Body(), nullptr, false);
    flash.Signal(SIGINT);
    // A failed unit shows in the exit code: 4 here, where runs without a failure that are stopped
    // by the same signal end with 130.
    EXPECT_EQ(flash.Wait(), 4) << flash.out << flash.err;
    const Json summary = LastEvent(flash.out, "summary");
    ASSERT_TRUE(summary.is_object()) << flash.out;
    ASSERT_TRUE(state.is_object());
    EXPECT_EQ(state["updated"], summary["updated"]);
    EXPECT_EQ(state["failed"], summary["failed"]);
    ASSERT_EQ(state["ports"].size(), summary["ports"].size());
    for (std::size_t i = 0; i < state["ports"].size(); ++i) {
        for (const char* key : {"port", "updated", "failed", "failures"})
            EXPECT_EQ(state["ports"][i][key], summary["ports"][i][key]) << key << " of port " << i;
    }
    EXPECT_EQ(state["image"]["sha256"], Sha256sum(BRIVANE_FIRMWARE_FILE));
    EXPECT_EQ(state["image"]["release"], "без подписи");
    // Without --db and --scan these two keys are absent, not zero, so a reader can tell an unused
    // feature from an empty queue.
    EXPECT_FALSE(state.contains("records_waiting"));
    EXPECT_FALSE(state.contains("scan_waiting"));
    for (const auto& tile : state["ports"]) EXPECT_TRUE(tile["unit"].is_null()) << tile.dump();
    EXPECT_TRUE(events.ReadToEnd(10s)) << "the stream ends with the station";
}

// A port whose devices fail one after another: while sending its tile says
// the percent and the time left; from the third failure in a row it is marked.
TEST(FlashStationPage, SendingSaysItsPercentAndTimeLeftAndAFailureStreakIsMarked) {
    // One fixture, at the line's pace, that starts over after each failure:
    // silent from block 60 every time, so each update ends by the time-out.
    DeviceOptions fixture;
    // Pacing makes the update last long enough for the browser to catch a percent and a time left
    // on the tile.
    fixture.paced = true;
    fixture.silentFrom = 60;
    Device bad(fixture);
    Flash flash({"--station", "--serve", "127.0.0.1:0", "--json", "--port", bad.Port()});
    const int port = PagePort(flash);
    ASSERT_GT(port, 0) << flash.OutSoFar();
    HeadlessChromium browser("http://127.0.0.1:" + std::to_string(port) + "/", 1280, 720);
    ASSERT_TRUE(browser.Ready()) << "headless Chromium did not start";
    const std::string tile = "document.querySelector('.tile')";
    // Title and reason are tested in one expression, so both come from the same moment. The
    // percent must be 1 to 99 and the time left under a minute. With silence from block 60 of 645
    // the progress stops near 9 %, so the match has to come early in an update.
    EXPECT_TRUE(browser.WaitFor("/^Обновление: [1-9][0-9]? %$/.test(" + tile +
                                    ".querySelector('.title').textContent) && "
                                    "/^блок [0-9]+ из 645 · осталось 0:[0-9][0-9]$/.test(" +
                                    tile + ".querySelector('.reason').textContent)",
                                60s))
        << browser.Evaluate(kTiles).dump();
    EXPECT_TRUE(browser.WaitFor(tile + ".querySelector('.title').textContent === 'Сбой'", 60s))
        << browser.Evaluate(kTiles).dump();
    // Read right after the first failure appears; the mark must still be empty at a count of one.
    EXPECT_EQ(browser.Evaluate(tile + ".querySelector('.in-row').textContent"), "") << "one failure is no streak";
    // The class and the text are asked for together, so a tile that is marked but has the wrong
    // number does not pass. The limit is longer because three updates have to run into their
    // time-out.
    ASSERT_TRUE(browser.WaitFor(tile + ".classList.contains('streak') && " + tile +
                                    ".querySelector('.in-row').textContent === 'Сбоев подряд: 3'",
                                120s))
        << browser.Evaluate(kTiles).dump();
    EXPECT_EQ(StationState(port)["ports"][0]["failed_in_row"], 3);
    flash.Signal(SIGINT);
    // The exit code is left open here; what matters is that the station ends at all, since -1
    // stands for a wait that ran out.
    EXPECT_NE(flash.Wait(), -1);
}

// Each tile's title and unit, then the serials waiting for a port where the page shows them.
const std::string kScans =
    "[...document.querySelectorAll('.tile')].map(t => t.querySelector('.title').textContent + ' ' + "
    "t.querySelector('.unit').textContent).join('|') + '|' + (document.getElementById('serials').hidden ? '' : "
    "document.getElementById('scan-waiting').textContent)";

// Scanning, a tile calls for its port's serial and names the unit it tells
// of: armed, and still under the call for the next serial once updated;
// serials scanned while both ports are busy are counted until a port takes one.
TEST(FlashStationPage, ScanningEachTileCallsForItsSerialAndNamesItsUnit) {
    const ImageFile image(40);
    // A power-on delay of an hour keeps both devices silent, so the ports stay armed and waiting
    // until the test reconfigures a device. This lets the test hold each stage as long as it
    // needs.
    const DeviceOptions off = StationDevice([](DeviceOptions& o) { o.powerOnDelay = std::chrono::hours(1); });
    Device a(off), b(off);
    Scanner scanner;
    ScanningFlash flash({"--station", "--scan", "--serve", "127.0.0.1:0", "--json", "--image", image.file.string(),
                         "--port", a.Port(), "--port", b.Port()},
                        scanner);
    const int port = PagePort(flash);
    ASSERT_GT(port, 0) << flash.OutSoFar();
    Json state;
    // The latest answer is kept in state, outside the lambda. The checks after a successful wait
    // therefore read the very snapshot that met the condition, and a failed wait can print the
    // last one seen.
    const auto until = [&](const std::function<bool(const Json& ports)>& condition) {
        return WaitUntil([&] {
            state = StationState(port);
            // The is_object check comes first because indexing a discarded value by key throws.
            return state.is_object() && condition(state["ports"]);
        });
    };
    ASSERT_TRUE(until([](const Json& p) { return p[0]["state"] == "scan" && p[1]["state"] == "scan"; }))
        << state.dump();
    EXPECT_EQ(state["scan_waiting"], 0);
    EXPECT_EQ(state["ports"][0]["title"], "Сканируйте номер");
    EXPECT_TRUE(state["ports"][0]["unit"].is_null());
    // Chromium takes its zone from the environment: a plant at UTC+5:30, all year.
    ::setenv("TZ", "Asia/Kolkata", 1);
    // The browser starts while TZ is set and inherits it. The station was started earlier, so its
    // own clock zone is not touched and the two may differ.
    HeadlessChromium browser("http://127.0.0.1:" + std::to_string(port) + "/", 1280, 720);
    ::unsetenv("TZ");
    ASSERT_TRUE(browser.Ready()) << "headless Chromium did not start";
    // The expected text is the tiles joined by bars and then the number of waiting serials, as
    // kScans builds it. It must contain no single quote, since it is placed inside a quoted script
    // string.
    const auto showing = [&](const std::string& text) {
        return browser.WaitFor(kScans + (" === '" + text + "'"), 30s);
    };
    EXPECT_TRUE(showing("Сканируйте номер |Сканируйте номер |0")) << browser.Evaluate(kScans);
    // When the station started, in the browser's local time with its offset (UTC+5:30 here).
    const std::string started = state["started"];
    // Hours stand at offset 11 and minutes at 14 of the timestamp, and 330 is the offset of 5:30
    // in minutes. A start at 20:45 gives 1245 + 330 = 1575, which is hour 26 and minute 15; the
    // remainder by 24 turns it into 02:15.
    const int minutes = std::stoi(started.substr(11, 2)) * 60 + std::stoi(started.substr(14, 2)) + 330;
    char local[16];
    std::snprintf(local, sizeof local, "%02d:%02d", minutes / 60 % 24, minutes % 60);
    const Json shown = browser.Evaluate("document.getElementById('started').textContent");
    ASSERT_TRUE(shown.is_string());
    // Only the end is compared: the date in front may be the next day in this zone.
    EXPECT_TRUE(shown.get<std::string>().ends_with(std::string(" ") + local + " (UTC+5:30)")) << shown;

    // Three serials for two ports: the first two arm the ports in order and the third has to wait.
    for (const char* unit : {"U-0001", "U-0002", "U-0003"}) scanner.Scan(unit);
    // The condition uses the captured state besides the ports it is handed, because scan_waiting
    // belongs to the station and not to a port.
    ASSERT_TRUE(until([&](const Json& p) { return state["scan_waiting"] == 1 && p[1]["unit"] == "U-0002"; }))
        << state.dump();
    EXPECT_EQ(state["ports"][0]["unit"], "U-0001");
    for (const auto& tile : state["ports"]) EXPECT_EQ(tile["state"], "waiting") << tile.dump();
    EXPECT_TRUE(showing("Ждёт прибор № U-0001|Ждёт прибор № U-0002|1")) << browser.Evaluate(kScans);

    // The first port's unit updated: the serial that waited arms it, and its
    // tile says so below the outcome, which stays with its own unit.
    a.sim.Reconfigure(StationDevice());
    // Forty blocks are the whole of this image. The state can lag behind the last block, so the
    // outcome is polled for afterwards.
    ASSERT_TRUE(a.sim.WaitForBlocks(40, 60s));
    // The waiting serial goes into next_unit, while unit, state and outcome keep telling of the
    // device just updated. An operator can still read which unit succeeded after the port is armed
    // again.
    ASSERT_TRUE(until([](const Json& p) { return p[0]["next_unit"] == "U-0003"; })) << state.dump();
    EXPECT_EQ(state["scan_waiting"], 0);
    EXPECT_EQ(state["ports"][0]["state"], "success");
    EXPECT_EQ(state["ports"][0]["outcome"], "success");
    EXPECT_EQ(state["ports"][0]["unit"], "U-0001");
    EXPECT_EQ(state["ports"][0]["device"], 1);
    EXPECT_EQ(state["ports"][0]["call"], "Ждёт прибор № U-0003");
    // The second's updated with no serial waiting: the call for the next stands under its outcome.
    b.sim.Reconfigure(StationDevice());
    ASSERT_TRUE(b.sim.WaitForBlocks(40, 60s));
    // With no serial left the port's state becomes scan, yet unit and outcome stay with U-0002.
    // The browser tile therefore carries both classes, "scan success".
    ASSERT_TRUE(until([](const Json& p) { return p[1]["state"] == "scan"; })) << state.dump();
    EXPECT_EQ(state["ports"][1]["unit"], "U-0002");
    EXPECT_EQ(state["ports"][1]["outcome"], "success");
    EXPECT_EQ(state["ports"][1]["reason"], "Обновление завершено успешно");
    EXPECT_TRUE(showing("Обновлено № U-0001|Обновлено № U-0002|0")) << browser.Evaluate(kScans);
    const Json tiles = browser.Evaluate(kTiles);
    EXPECT_EQ(tiles[0]["call"], "Ждёт прибор № U-0003");
    EXPECT_EQ(tiles[1]["call"], "Сканируйте номер");
    EXPECT_EQ(tiles[1]["state"], "scan success");
    EXPECT_EQ(browser.Evaluate("[...document.querySelectorAll('.tile')].every(t => "
                               "parseFloat(getComputedStyle(t.querySelector('.title')).fontSize) > "
                               "1.5 * parseFloat(getComputedStyle(t.querySelector('.call')).fontSize))"),
              true)
        << "the outcome is the big word, the call smaller";
    EXPECT_EQ(browser.Evaluate("document.documentElement.scrollHeight <= innerHeight"), true) << "no scrolling";
    flash.Signal(SIGINT);
    // 130 is 128 plus signal number 2, the usual code for an end by Ctrl+C.
    EXPECT_EQ(flash.Wait(), 130) << flash.out << flash.err;
}

// With a database named, the page says how many records wait for it: here
// one, since no such DSN exists.
TEST(FlashStationPage, TheRecordsWaitingForTheDatabaseAreInTheState) {
    const fs::path log = Scratch("page-records.jsonl");
    // A log left by an earlier run could add records of its own, and the test expects exactly one.
    fs::remove(log);
    Device device(StationDevice());
    Flash flash({"--station", "--serve", "127.0.0.1:0", "--json", "--port", device.Port(), "--log", log.string(),
                 "--db", "DSN=brivane-no-such-line;Pwd=hush"});
    const int port = PagePort(flash);
    ASSERT_GT(port, 0) << flash.OutSoFar();
    ASSERT_TRUE(device.sim.WaitForBlocks(645, 60s));
    Json state;
    ASSERT_TRUE(WaitUntil([&] {
        HttpConnection connection(port);
        state = Json::parse(Fetch(connection, "/api/state").Body(), nullptr, false);
        // A missing key counts as 0, so the poll goes on until the record has been queued.
        return state.is_object() && state.value("records_waiting", 0) == 1;
    })) << state.dump();
    // The sender's thread takes no signal: Ctrl+C ends the station with its summary.
    flash.Signal(SIGINT);
    EXPECT_EQ(flash.Wait(), 130) << flash.out << flash.err;
    // The undelivered record is still counted at the end, in the summary as it was in the state.
    EXPECT_EQ(LastEvent(flash.out, "summary")["records_waiting"], 1) << flash.out;
    EXPECT_TRUE(Contains(flash.err, "DSN=brivane-no-such-line;Pwd=***")) << flash.err;
    // Both output streams are searched, so the password must not appear in an event line or in an
    // error message.
    EXPECT_FALSE(Contains(flash.err + flash.out, "hush"));
    fs::remove(log);
    // Removing a file that does not exist is no error for fs::remove, so it does not matter
    // whether this one was created.
    fs::remove(fs::path(log.string() + ".delivered"));
}

// The page names the station as its records do, whatever --station-name holds.
TEST(FlashStationPage, TheStationIsNamedAsItsRecordsNameIt) {
    const fs::path log = Scratch("page-station.jsonl");
    fs::remove(log);
    Device device(StationDevice());
    // The name holds terminal sequences that clear the screen and set the window title, and the
    // byte 0xff, which is not valid in UTF-8 and so cannot stand in JSON as it is.
    Flash flash({"--station", "--serve", "127.0.0.1:0", "--json", "--port", device.Port(), "--log", log.string(),
                 "--station-name", "line 3\x1b[2J\x1b]0;owned\x07\xff"});
    const int port = PagePort(flash);
    ASSERT_GT(port, 0) << flash.OutSoFar();
    // A newline in the log means that one whole record has been written, so the record can be
    // compared after the station ends.
    ASSERT_TRUE(WaitUntil([&] { return Contains(ReadFile(log), "\n"); })) << flash.OutSoFar();
    HttpConnection connection(port);
    const Json state = Json::parse(Fetch(connection, "/api/state").Body(), nullptr, false);
    flash.Signal(SIGINT);
    EXPECT_EQ(flash.Wait(), 130) << flash.out << flash.err;
    const auto records = LogRecords(log);
    ASSERT_EQ(records.size(), 1u);
    const Json record = Json::parse(records[0], nullptr, false);
    ASSERT_TRUE(state.is_object());
    ASSERT_TRUE(record.is_object());
    // The test asks that both names are equal, not what the odd bytes become; a change in how the
    // name is cleaned must reach both places.
    EXPECT_EQ(state["station"], record["station"]);
    fs::remove(log);
}

// The page reconnects by itself when the station is back, and says plainly
// meanwhile that it cannot reach it.
TEST(FlashStationPage, ThePageReconnectsAfterTheStationRestarts) {
    DeviceOptions off = StationDevice([](DeviceOptions& o) { o.powerOnDelay = std::chrono::hours(1); });
    Device first(off), second(off);
    // The port is chosen beforehand instead of asking for port 0, since the second station has to
    // come back at the address the open page already knows.
    const std::string serve = "127.0.0.1:" + std::to_string(FreePort());
    auto flash =
        std::make_unique<Flash>(std::vector<std::string>{"--station", "--serve", serve, "--port", first.Port()});
    // Without --json the address is printed as plain text, so PagePort, which looks for the JSON
    // event, cannot be used here.
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash->OutSoFar(), "Station page: http://" + serve + "/"); }, 20s));
    HeadlessChromium browser("http://" + serve + "/");
    ASSERT_TRUE(browser.Ready());
    const std::string shown =
        "document.querySelectorAll('.tile').length === %d && "
        "document.getElementById('offline').hidden";
    // The %d is replaced as text, with no printf involved. The number of tiles tells the two
    // stations apart: one before the restart, two after it.
    auto tiles = [&](int count) {
        std::string script = shown;
        script.replace(script.find("%d"), 2, std::to_string(count));
        return script;
    };
    ASSERT_TRUE(browser.WaitFor(tiles(1), 30s));
    flash->Signal(SIGTERM);
    // 143 is 128 plus 15, the number of SIGTERM. The wait must finish before the restart, because
    // the new station needs the same port.
    EXPECT_EQ(flash->Wait(), 143);
    ASSERT_TRUE(browser.WaitFor("!document.getElementById('offline').hidden", 30s));
    EXPECT_EQ(browser.Evaluate("document.getElementById('offline').textContent.startsWith('Нет связи со станцией')"),
              true);
    // The new object is built before the assignment destroys the old one, so the first station has
    // to have ended by now. The browser is not told to reload; two tiles can appear only if the
    // page fetched the new state itself.
    flash = std::make_unique<Flash>(
        std::vector<std::string>{"--station", "--serve", serve, "--port", first.Port(), "--port", second.Port()});
    EXPECT_TRUE(browser.WaitFor(tiles(2), 30s)) << flash->OutSoFar();
    flash->Signal(SIGINT);
    EXPECT_EQ(flash->Wait(), 130);
}

// Sixty-four simultaneous updates must each reach the event stream, the printed events and the
// state, and each device must end with the image intact.
TEST(FlashStationPage, SixtyFourPorts) {
    // A short image: 64 whole updates at once must fit a shared 2-core
    // machine's time beside other work, each reply within its 1 s.
    const ImageFile small(40);
    // The devices are declared before the station, so they are destroyed after it and their ports
    // exist as long as it runs.
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::string> args{"--station", "--serve", "127.0.0.1:0", "--json", "--image", small.file.string()};
    for (int i = 0; i < 64; ++i) {
        devices.push_back(std::make_unique<Device>(StationDevice([](DeviceOptions& o) { o.powerOnDelay = 1s; })));
        args.insert(args.end(), {"--port", devices.back()->Port()});
    }
    Flash flash(args);
    const int port = PagePort(flash);
    ASSERT_GT(port, 0) << flash.OutSoFar();
    HttpConnection events(port);
    events.Get("/api/events");
    // Every outcome reaches the stream, however many ports changed at once. Read
    // all along: a client that stops reading is dropped, by design.
    EXPECT_TRUE(events.ReadUntil([](const std::string& t) { return Count(t, "\"state\":\"success\"") >= 64; }, 120s))
        << events.text.substr(0, 2000);
    // Exactly 64, where the stream above may show more: each update prints one finished event,
    // while a success can be repeated in the stream.
    ASSERT_TRUE(WaitUntil([&] { return Count(flash.OutSoFar(), "{\"event\":\"finished\"") == 64; }, 120s))
        << flash.OutSoFar();
    HttpConnection stateConnection(port);
    const Json state = Json::parse(Fetch(stateConnection, "/api/state").Body(), nullptr, false);
    ASSERT_TRUE(state.is_object());
    ASSERT_EQ(state["ports"].size(), 64u);
    EXPECT_EQ(state["updated"], 64);
    for (const auto& tile : state["ports"]) EXPECT_EQ(tile["state"], "success") << tile.dump();
    for (const auto& device : devices) ExpectIntact(*device, small.image);
    flash.Signal(SIGINT);
    EXPECT_EQ(flash.Wait(), 130);
}

// The sockets a process holds, from its descriptors.
int Sockets(pid_t pid) {
    int sockets = 0;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        // The link of a socket reads "socket:" and then a number in brackets, unlike that of a
        // file or a pipe. A descriptor that closes between the listing and this read gives an
        // error and an empty path, which is not counted.
        if (fs::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0) ++sockets;
    }
    return sockets;
}

TEST(FlashStationPage, WithoutServeNoSocketIsOpened) {
    // The run with --serve is the control: finding one socket there shows that the count of zero
    // without it means something.
    for (const bool serve : {false, true}) {
        SCOPED_TRACE(serve ? "--serve" : "no --serve");
        Device device(StationDevice());
        std::vector<std::string> args{"--station", "--json", "--port", device.Port()};
        if (serve) args.insert(args.end(), {"--serve", "127.0.0.1:0"});
        Flash flash(args);
        ASSERT_TRUE(device.sim.WaitForBlocks(645, 60s));
        // Waiting for device 2 means the first update is over and the station has gone on to the
        // next, so a socket opened late and kept would be found. The closing brace keeps 2 from
        // matching 20.
        ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "\"device\":2}"); }));
        // The one socket is the listening one, as this test never connects to the page.
        EXPECT_EQ(Sockets(flash.Pid()), serve ? 1 : 0);
        EXPECT_EQ(Contains(flash.OutSoFar(), "{\"event\":\"page\""), serve);
        flash.Signal(SIGINT);
        EXPECT_EQ(flash.Wait(), 130);
    }
}

TEST(FlashStationPage, AnAddressThatCannotBeBoundIsRefusedBeforeAnythingIsSent) {
    const int held = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one; getsockname then
    // reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&address), size), 0);
    // Listening makes the port truly taken, so the station's own attempt to serve there has to
    // fail.
    ASSERT_EQ(::listen(held, 1), 0);
    ::getsockname(held, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string serve = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    Device device(StationDevice());
    Flash flash({"--station", "--serve", serve, "--port", device.Port()});
    EXPECT_EQ(flash.Wait(), 2);
    // The whole error output is compared, so a second message or a different reason would fail as
    // well.
    EXPECT_EQ(flash.err,
              "brivane-flash: cannot serve the station page on " + serve + ": the address is already in use\n");
    // The simulator first reads whatever was sent to it; otherwise a count of zero could just mean
    // that it was asked too early.
    ASSERT_TRUE(device.sim.WaitUntilAllRead(5s));
    EXPECT_EQ(device.sim.RequestsHeard(), 0);
    ::close(held);
}

}  // namespace
