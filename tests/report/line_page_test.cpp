// The line page over the tests' own PostgreSQL server: three stations
// writing records as they update, the page in headless Chromium, its JSON
// against the table and against the CSV report.

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "child_program.h"
#include "chromium.h"
#include "device_simulator.h"
#include "http_client.h"
#include "record_sender.h"
#include "records.h"
#include "test_database.h"

using namespace std::chrono_literals;

namespace {

class LinePage : public ::testing::Test {
protected:
    void SetUp() override {
        if (DatabaseDir().empty()) GTEST_SKIP() << "no test database (run through ctest)";
    }
};

std::size_t Lines(const std::string& path) {
    const std::string text = ReadFile(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The table's own counts of these stations' rows since `since`: all, updated,
// and failed (device attempts that did not succeed, as the report counts them).
std::vector<long> Counts(const std::string& since, const std::string& stations) {
    const std::string rows =
        Sql("SELECT count(*), count(*) FILTER (WHERE outcome = 'success'), count(*) FILTER (WHERE outcome IN "
            "('timeout', 'device-errors') OR (outcome = 'interrupted' AND blocks_accepted > 0)) FROM brivane_updates "
            "WHERE started_at >= '" +
            since + "' AND station IN (" + stations + ")");
    std::vector<long> counts;
    std::istringstream cells(rows);
    for (std::string cell; std::getline(cells, cell, '|');) counts.push_back(std::atol(cell.c_str()));
    counts.resize(3);
    return counts;
}

nlohmann::json ApiLine(int port) {
    HttpConnection connection(port);
    return nlohmann::json::parse(Fetch(connection, "/api/line").Body(), nullptr, false);
}

TEST_F(LinePage, ThreeStationsTheirAlarmsAndTheTablesOwnCounts) {
    const std::string since = NowUtc();
    const std::string run = std::to_string(::getpid());
    const std::string failing = "line-fails-" + run, stopping = "line-stops-" + run, running = "line-runs-" + run;
    const std::string quoted = "'" + failing + "','" + stopping + "','" + running + "'";

    // Falls silent at block 3 of every update: a time-out each time, until it is swapped.
    DeviceOptions broken;
    broken.silentFrom = 3;
    DeviceSimulator fails(broken), stops, runs;
    for (auto* device : {&fails, &stops, &runs}) ASSERT_TRUE(device->Start()) << device->Error();

    ChildProgram report({BRIVANE_REPORT_PATH, "--db", Connection(), "--serve", "0", "--since", since, "--silent-after",
                         "0.5", "--min-yield", "0"});
    std::string url;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string out = report.OutSoFar();
        const auto at = out.find("Line page: ");
        if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
        url = out.substr(at + 11, out.find('\n', at) - at - 11);
        return true;
    })) << report.ErrSoFar();
    const int port = std::stoi(url.substr(url.rfind(':') + 1));

    std::vector<std::string> logs;
    const auto station = [&](const std::string& name, const DeviceSimulator& device, std::vector<std::string> more) {
        logs.push_back(Scratch(name + ".jsonl").string());
        std::vector<std::string> args = {BRIVANE_FLASH_PATH, "--station",       "--quiet",
                                         "--port",           device.PortPath(), "--log",
                                         logs.back(),        "--station-name",  name};
        args.insert(args.end(), more.begin(), more.end());
        return std::make_unique<ChildProgram>(args, -1, std::vector<std::string>{"BRIVANE_DB=" + Connection()});
    };
    auto first = station(failing, fails, {}), second = station(stopping, stops, {"--count", "2"}),
         third = station(running, runs, {});

    HeadlessChromium page(url);
    ASSERT_TRUE(page.Ready());
    const auto tile = [](const std::string& name) {
        return "document.querySelector('.tile[data-station=\"" + name + "\"]')";
    };
    const auto alarm = [&](const std::string& name, const std::string& kind) {
        return "!!" + tile(name) + "?.querySelector('li[data-kind=\"" + kind + "\"]')";
    };
    const auto noAlarm = [&](const std::string& name) {
        return "!!" + tile(name) + " && " + tile(name) + ".querySelectorAll('.tile-alarms li').length === 0";
    };
    ASSERT_TRUE(page.WaitFor(
        "document.querySelectorAll('#tiles .tile').length === 3 && " + alarm(failing, "failure-streak"), 120s))
        << page.Evaluate("document.body.innerText");
    EXPECT_EQ(page.Evaluate("document.querySelector('#alarms li[data-kind=\"failure-streak\"]') !== null"),
              nlohmann::json(true))
        << "the alarm stands in the list at the top too";

    // The second station ends after its two devices; 30 s later it is silent, while the third runs on.
    EXPECT_EQ(second->Wait(), 0) << second->err;
    ASSERT_TRUE(page.WaitFor(alarm(stopping, "silent"), 90s)) << page.Evaluate("document.body.innerText");
    EXPECT_EQ(page.Evaluate(noAlarm(running)), nlohmann::json(true)) << page.Evaluate("document.body.innerText");

    // A good device on the first station: the streak's cause is gone, and so is its alarm.
    fails.Reconfigure({});
    ASSERT_TRUE(page.WaitFor("!(" + alarm(failing, "failure-streak") + ")", 90s))
        << page.Evaluate("document.body.innerText");

    for (auto* flash : {first.get(), third.get()}) {
        flash->Signal(SIGINT);
        EXPECT_NE(flash->Wait(), -1) << "ends on Ctrl+C";
    }
    // Every record of the three logs delivered, then the page's totals are the table's.
    std::size_t written = 0;
    for (const auto& log : logs) written += Lines(log);
    ASSERT_TRUE(WaitUntil([&] { return Counts(since, quoted)[0] == static_cast<long>(written); }));
    const auto counts = Counts(since, quoted);
    const long updated = counts[1], failed = counts[2];
    ASSERT_GT(updated, 0);
    ASSERT_GE(failed, 3);
    EXPECT_TRUE(page.WaitFor("document.getElementById('updated').textContent === '" + std::to_string(updated) +
                                 "' && document.getElementById('failed').textContent === '" + std::to_string(failed) +
                                 "'",
                             30s))
        << page.Evaluate("document.body.innerText") << "\nthe table: " << updated << " updated, " << failed
        << " failed";

    // /api/line and the CSV report over the same window.
    ChildProgram csv({BRIVANE_REPORT_PATH, "--db", Connection(), "--csv", "--since", since, "--station", failing,
                      "--station", stopping, "--station", running});
    ASSERT_EQ(csv.Wait(), 0) << csv.err;
    auto csvTotals = CsvColumnTotals(csv.out);
    const nlohmann::json line = ApiLine(port);
    ASSERT_TRUE(line.is_object());
    EXPECT_EQ(line["updated"], csvTotals["updated"]);
    EXPECT_EQ(line["failed"], csvTotals["failed"]);
    EXPECT_EQ(line["stations"].size(), 3u);

    // The database gone: the page says so, keeps its figures, and comes back by itself.
    Server("pause");
    EXPECT_TRUE(
        page.WaitFor("!document.getElementById('offline').hidden && "
                     "document.getElementById('offline').textContent === 'Нет связи с базой' && "
                     "document.getElementById('offline').title !== '' && "
                     "document.querySelectorAll('#tiles .tile').length === 3",
                     60s))
        << page.Evaluate("document.body.innerText");
    Server("resume");
    EXPECT_TRUE(page.WaitFor("document.getElementById('offline').hidden", 60s))
        << page.Evaluate("document.body.innerText");

    // A server that stops answering is told all the same, comes back by itself,
    // and does not hold the program when it is stopped.
    const std::string offline =
        "!document.getElementById('offline').hidden && document.getElementById('offline').title !== ''";
    Server("freeze");
    EXPECT_TRUE(page.WaitFor(offline, 60s)) << page.Evaluate("document.body.innerText");
    Server("thaw");
    EXPECT_TRUE(page.WaitFor("document.getElementById('offline').hidden", 60s))
        << page.Evaluate("document.body.innerText");
    Server("freeze");
    EXPECT_TRUE(page.WaitFor(offline, 60s)) << page.Evaluate("document.body.innerText");
    report.Signal(SIGINT);
    EXPECT_EQ(report.Wait(), 0) << report.err;
    Server("thaw");
    for (const auto& log : logs) {
        std::filesystem::remove(log);
        std::filesystem::remove(RecordSender::ProgressPath(log));
    }
}

// A station PC's clock three hours ahead, over a log: its silence shows by
// its last real record, and its tile and /api/line say why.
TEST(LinePageClock, AClockAheadIsSaidOnTheTileAndTheStationsSilenceShows) {
    const auto now = std::chrono::system_clock::now();
    const std::string station = "clock-ahead-" + std::to_string(::getpid());
    const std::string log = Scratch(station + ".jsonl").string();
    {
        std::ofstream out(log);
        int n = 0;
        for (const auto at : {now - 20min, now - 19min, now + 3h})
            out << RecordJson(MakeRecord({station + "-" + std::to_string(++n), IsoUtc(at), station}));
    }
    ChildProgram report(
        {BRIVANE_REPORT_PATH, log, "--serve", "0", "--since", IsoUtc(now - 1h).substr(0, 19), "--silent-after", "1"});
    std::string url;
    ASSERT_TRUE(WaitUntil([&] {
        const std::string out = report.OutSoFar();
        const auto at = out.find("Line page: ");
        if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
        url = out.substr(at + 11, out.find('\n', at) - at - 11);
        return true;
    })) << report.ErrSoFar();
    HeadlessChromium page(url);
    ASSERT_TRUE(page.Ready());
    const std::string tile = "document.querySelector('.tile[data-station=\"" + station + "\"]')";
    EXPECT_TRUE(page.WaitFor("!!" + tile + " && " + tile + ".querySelector('.future').textContent === " +
                                 "'записи из будущего: часы станции?' && !!" + tile +
                                 ".querySelector('li[data-kind=\"silent\"]')",
                             60s))
        << page.Evaluate("document.body.innerText");
    const nlohmann::json line = ApiLine(std::stoi(url.substr(url.rfind(':') + 1)));
    ASSERT_TRUE(line.is_object());
    const nlohmann::json& tiled = line["stations"][0];
    EXPECT_EQ(tiled["future"], 1);
    EXPECT_GE(tiled["last"]["ago_s"], 19 * 60);
    report.Signal(SIGINT);
    EXPECT_EQ(report.Wait(), 0) << report.err;
    std::filesystem::remove(log);
}

}  // namespace
