// The line page as a screen over the floor, in headless Chromium: 1, 8 and
// 50 stations on one screen at 1920x1080 and 1280x720, without scrolling and
// readable; each alarm kind and an idle station by its colour; the chart of
// the hours; times in the screen's own zone with its offset named.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "child_program.h"
#include "chromium.h"
#include "http_client.h"
#include "records.h"
#include "test_database.h"

using namespace std::chrono_literals;

namespace {

using Json = nlohmann::json;

// A line of `stations` benches, from a log written relative to now: where
// there are more than one, bench-01 has failed three in a row, bench-02 has
// been silent 25 minutes and bench-03 two hours (idle); the rest are at work.
std::string LineLog(int stations, std::chrono::system_clock::time_point now) {
    // The station count is in the file name, so the logs for 1, 8 and 50 stations do not overwrite
    // each other.
    const std::string log = Scratch("screen-" + std::to_string(stations) + ".jsonl").string();
    std::ofstream out(log);
    int n = 0;
    const auto record = [&](const std::string& station, std::chrono::minutes ago, UpdateOutcome outcome) {
        // One running number over all stations goes into both the id and the unit, so no two
        // records share either one and none can pass for a repeat of another.
        RecordFields fields{station + "-" + std::to_string(++n), IsoUtc(now - ago), station};
        fields.outcome = outcome;
        fields.unit = "SN-" + std::to_string(n);
        out << RecordJson(MakeRecord(fields));
    };
    for (int i = 1; i <= stations; ++i) {
        std::string name = std::to_string(i);
        // Padded to two digits, 7 becomes bench-07, so sorting by name is also sorting by number;
        // the tests pick stations from the JSON by index.
        name = "bench-" + std::string(name.size() < 2 ? "0" : "") + name;
        // A lone station takes the last branch and is simply at work, so the one-tile page has no
        // alarm from this log.
        const bool odd = stations > 1;
        if (odd && i == 1) {
            // The success nine minutes ago bounds the streak: the time-outs at 6, 4 and 2 minutes
            // make exactly three.
            for (const int ago : {9, 6, 4, 2})
                record(name, std::chrono::minutes(ago), ago == 9 ? UpdateOutcome::Success : UpdateOutcome::TimedOut);
        } else if (odd && i == 2) {
            for (const int ago : {40, 30, 25}) record(name, std::chrono::minutes(ago), UpdateOutcome::Success);
        } else if (odd && i == 3) {
            for (const int ago : {130, 125}) record(name, std::chrono::minutes(ago), UpdateOutcome::Success);
        } else {
            // Odd-numbered stations are shifted by a minute, so the last record is 3 or 4 minutes
            // old and the oldest 171, well inside the four hours that Serve asks for.
            for (const int ago : {170, 100, 50, 12, 3})
                record(name, std::chrono::minutes(ago + i % 2), UpdateOutcome::Success);
        }
    }
    // The stream closes as the function returns, so the log is complete on disk before a caller
    // starts the report on it.
    return log;
}

// Each test writes a log, serves it with a report of its own, looks at it in a browser, then stops
// the report before removing the log. The zone is set before any of these programs starts.
class LineScreen : public ::testing::Test {
protected:
    void SetUp() override {
        // Chromium takes the zone from the environment: a plant at UTC+3, all year.
        ::setenv("TZ", "Europe/Moscow", 1);
    }
    // The environment belongs to the whole process, so the zone is taken out again before another
    // test runs.
    void TearDown() override { ::unsetenv("TZ"); }

    // The page served from a log, its address and its JSON.
    struct Served {
        // Owns the running report; the tests stop it through this pointer with SIGINT and expect
        // exit code 0.
        std::unique_ptr<ChildProgram> report;
        // Stays empty if the report never printed its address, which is why the tests assert on it
        // before opening a browser.
        std::string url;
        int port = 0;
    };
    // Starts the report with port 0 and learns the real port from the address it prints. The
    // caller passes the same now that the log was written from, so ages and window agree.
    static Served Serve(const std::string& log, std::chrono::system_clock::time_point now) {
        Served served;
        served.report = std::make_unique<ChildProgram>(std::vector<std::string>{
            BRIVANE_REPORT_PATH, log, "--serve", "0", "--since", IsoUtc(now - 4h).substr(0, 19)});
        // EXPECT and not ASSERT, because a fatal assertion can only return from a void function
        // and this one returns a value.
        EXPECT_TRUE(WaitUntil([&] {
            const std::string out = served.report->OutSoFar();
            const auto at = out.find("Line page: ");
            // Output can arrive in pieces; until the line's end is there the address may be cut
            // short, so polling goes on.
            if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
            // The label is 11 characters long: found at 0 with the line ending at 40, it leaves 29
            // characters of address.
            served.url = out.substr(at + 11, out.find('\n', at) - at - 11);
            return true;
        })) << served.report->ErrSoFar();
        // The last colon is the one before the port, and stoi stops at the first non-digit. With
        // an empty address stoi would throw, hence the check.
        if (!served.url.empty()) served.port = std::stoi(served.url.substr(served.url.rfind(':') + 1));
        return served;
    }
};

// Every tile inside the screen, nothing to scroll, each name whole and each
// tile's figures inside it; and the smallest of those sizes, in px.
const char kFits[] = R"((() => {
    const tiles = [...document.querySelectorAll('#tiles .tile')];
    const figure = (tile, selector) => tile.querySelector(`${selector} .n`) || tile.querySelector(selector);
    const root = document.scrollingElement;
    const inside = (el, box) => { const r = el.getBoundingClientRect();
        return r.top >= box.top - 0.5 && r.left >= box.left - 0.5 && r.bottom <= box.bottom + 0.5 && r.right <= box.right + 0.5; };
    const screen = { top: 0, left: 0, bottom: innerHeight, right: innerWidth };
    // The tiles that are not, and what of them, for the failure's message.
    const cut = tiles.filter((tile) => {
        const box = tile.getBoundingClientRect();
        const name = tile.querySelector('.name');
        return !inside(tile, screen) || name.scrollWidth > name.clientWidth ||
            ![name, figure(tile, '.updated'), figure(tile, '.failed')].every((el) => inside(el, box));
    }).map((tile) => tile.dataset.station);
    const px = (selector) => Math.min(...tiles.map((tile) => parseFloat(getComputedStyle(figure(tile, selector)).fontSize)));
    return { scrolls: root.scrollHeight > innerHeight || root.scrollWidth > innerWidth, cut,
             name: px('.name'), updated: px('.updated'), failed: px('.failed') };
})())";

TEST_F(LineScreen, OneEightAndFiftyStationsFitTheScreenReadableFromAcrossTheFloor) {
    const auto now = std::chrono::system_clock::now();
    for (const int stations : {1, 8, 50}) {
        const std::string log = LineLog(stations, now);
        Served served = Serve(log, now);
        ASSERT_FALSE(served.url.empty());
        for (const auto& [width, height] : {std::pair{1920, 1080}, std::pair{1280, 720}}) {
            SCOPED_TRACE(std::to_string(stations) + " stations at " + std::to_string(width) + "x" +
                         std::to_string(height));
            // A new browser for each size, against the same report; it closes at the end of the
            // round, before the report is stopped.
            HeadlessChromium page(served.url, width, height);
            ASSERT_TRUE(page.Ready());
            // Wait for the full number of tiles before measuring: with no tiles yet, the list of
            // cut ones would be empty and the check would prove nothing.
            ASSERT_TRUE(
                page.WaitFor("document.querySelectorAll('#tiles .tile').length === " + std::to_string(stations), 30s))
                << page.Evaluate("document.body.innerText");
            const Json fits = page.Evaluate(kFits);
            ASSERT_TRUE(fits.is_object()) << "the script failed";
            EXPECT_EQ(fits["scrolls"], false) << fits;
            EXPECT_TRUE(fits["cut"].empty()) << fits;
            // The 24 px floor holds for the smallest tile on the large screen only; at 1280x720
            // the tiles just have to fit.
            if (width == 1920) {
                EXPECT_GE(fits["name"].get<double>(), 24) << fits;
                EXPECT_GE(fits["updated"].get<double>(), 24) << fits;
                EXPECT_GE(fits["failed"].get<double>(), 24) << fits;
            }
        }
        served.report->Signal(SIGINT);
        EXPECT_EQ(served.report->Wait(), 0) << served.report->err;
        std::filesystem::remove(log);
    }
}

TEST_F(LineScreen, AlarmKindsAndIdleByColourTheChartAndLocalTime) {
    const auto now = std::chrono::system_clock::now();
    const std::string log = LineLog(8, now);
    Served served = Serve(log, now);
    ASSERT_FALSE(served.url.empty());
    HeadlessChromium page(served.url, 1920, 1080);
    ASSERT_TRUE(page.Ready());
    // Gives JavaScript source, not an element, so that the checks below can append to it or wrap
    // it.
    const auto tile = [](const std::string& name) {
        return "document.querySelector('.tile[data-station=\"" + name + "\"]')";
    };
    // Computed colours come back in the rgb(r, g, b) form however the style sheet writes them, so
    // plain text can be compared.
    const auto colour = [&](const std::string& element) {
        return page.Evaluate("getComputedStyle(" + element + ").backgroundColor");
    };
    // Two alarms in all: the streak of bench-01 and the silence of bench-02. Idle bench-03 must
    // add none.
    ASSERT_TRUE(
        page.WaitFor("document.querySelectorAll('#tiles .tile').length === 8 && "
                     "document.querySelectorAll('#alarms li').length === 2",
                     30s))
        << page.Evaluate("document.body.innerText");
    const Json red = "rgb(185, 28, 28)", amber = "rgb(180, 83, 9)", grey = "rgb(75, 85, 99)",
               green = "rgb(21, 128, 61)";
    EXPECT_EQ(colour(tile("bench-01")), red) << "a failure streak";
    EXPECT_EQ(colour(tile("bench-02")), amber) << "a silence";
    EXPECT_EQ(colour(tile("bench-03")), grey) << "idle";
    EXPECT_EQ(colour(tile("bench-04")), green);
    EXPECT_EQ(page.Evaluate(tile("bench-03") + ".querySelectorAll('.tile-alarms li').length"), 0)
        << "an idle station is in no alarm";
    EXPECT_EQ(page.Evaluate(tile("bench-03") + ".querySelector('.ago').textContent.startsWith('простой')"), true);
    // In the list a silence has a brighter amber than on its tile, while the streak's red is the
    // same in both places.
    EXPECT_EQ(colour("document.querySelector('#alarms li[data-kind=\"silent\"]')"), Json("rgb(245, 158, 11)"));
    EXPECT_EQ(colour("document.querySelector('#alarms li[data-kind=\"failure-streak\"]')"), red);
    EXPECT_EQ(page.Evaluate("document.querySelector('#alarms li[data-kind=\"silent\"] .kind').textContent"),
              Json("Станция молчит"))
        << "told by its word too";

    HttpConnection connection(served.port);
    // Parsing without exceptions turns a bad answer into a discarded value, which the next check
    // reports as not an object.
    const Json line = Json::parse(Fetch(connection, "/api/line").Body(), nullptr, false);
    ASSERT_TRUE(line.is_object());
    // The window's four hours and now's; a fifth when the hour turned between the two nows.
    const auto hours = [](const Json& at) { return std::chrono::floor<std::chrono::hours>(*ParseIsoUtc(at)); };
    // Both ends count: a window from 10:20 to 14:20 touches the hours 10 to 14, so 14 - 10 + 1 =
    // 5.
    const auto spanned = static_cast<std::size_t>((hours(line["now"]) - hours(line["since"])).count() + 1);
    ASSERT_EQ(line["per_hour"].size(), spanned);
    ASSERT_GE(spanned, 5u);
    // The log holds 1 + 3 + 2 + 5 x 5 = 31 successes, each spread into its hour; the sum is held
    // against the page's own total.
    int updated = 0;
    for (const auto& hour : line["per_hour"]) updated += hour["updated"].get<int>();
    EXPECT_EQ(updated, line["updated"]) << "every update of the window in some hour";
    // Index 2 is bench-03 and index 1 is bench-02: silent for 25 minutes is an alarm, not yet
    // idle.
    EXPECT_EQ(line["stations"][2]["idle"], true);
    EXPECT_EQ(line["stations"][1]["idle"], false);
    EXPECT_TRUE(
        page.WaitFor("document.querySelectorAll('#chart svg rect.bar').length >= " + std::to_string(spanned), 10s))
        << "a bar an hour";
    EXPECT_EQ(page.Evaluate("!!document.querySelector('#chart svg polyline.units')"), true);
    EXPECT_EQ(page.Evaluate("document.getElementById('hour-updated').textContent"),
              Json(std::to_string(line["per_hour"].back()["updated"].get<int>())));

    // Moscow's local time, the offset named once, in the header.
    const std::string since = line["since"];
    // In 2026-12-16T22:30:00Z the hour starts at character 11 and the minutes at 14.
    const int utcHour = std::stoi(since.substr(11, 2));
    char local[16];
    // The remainder carries the hour over midnight: 22:30 UTC is shown as 01:30.
    std::snprintf(local, sizeof local, "%02d:%s", (utcHour + 3) % 24, since.substr(14, 2).c_str());
    const Json header = page.Evaluate("document.getElementById('since').textContent");
    ASSERT_TRUE(header.is_string());
    EXPECT_NE(header.get<std::string>().find(std::string(local) + " (UTC+3)"), std::string::npos) << header;
    const std::string last = line["stations"][3]["last"]["start"];
    // Five characters from 14 on take minutes and seconds, as a tile shows its last record to the
    // second; the header stops at minutes.
    std::snprintf(local, sizeof local, "%02d:%s", (std::stoi(last.substr(11, 2)) + 3) % 24, last.substr(14, 5).c_str());
    EXPECT_EQ(page.Evaluate(tile("bench-04") + ".querySelector('.last').textContent.startsWith('последняя " +
                            std::string(local) + "')"),
              true)
        << page.Evaluate(tile("bench-04") + ".querySelector('.last').textContent");
    served.report->Signal(SIGINT);
    EXPECT_EQ(served.report->Wait(), 0) << served.report->err;
    std::filesystem::remove(log);
}

}  // namespace
