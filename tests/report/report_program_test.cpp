// The built brivane-report on logs of two stations, as a supervisor runs it.

#include <gtest/gtest.h>

#include "child_program.h"
#include "local_zone.h"

namespace {

// Builds one record as a line of a log. The start is written as the end too, so the duration a
// report shows for it can come from duration_s alone. The exit code and the accepted blocks stay
// those of a success whatever the outcome: the report goes by the outcome. Arguments are put in
// without JSON escaping, so they must hold no quote or backslash. An empty unit leaves the key
// out, as a record without a serial does.
std::string Line(const std::string& id, const std::string& start, const std::string& station,
                 const std::string& outcome, double seconds, const std::string& unit = "") {
    return R"({"start":")" + start + R"(","end":")" + start + R"(","port":"ttyUSB0","image":"RV270-4K_V1.07",)" +
           R"("blocks":645,"sha256":"00","outcome":")" + outcome +
           R"(","exit_code":0,"blocks_accepted":645,"resends":0,"errors":[],"id":")" + id + R"(","station":")" +
           station + R"(","program":"brivane-flash 1.0","duration_s":)" + std::to_string(seconds) +
           (unit.empty() ? "" : R"(,"unit":")" + unit + "\"") + "}\n";
}

// Gives each test its own two logs and runs the built program on them as a separate process, so
// arguments, exit code, standard output and files are checked together.
class ReportProgram : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(logs);
        // The second line breaks off after the key. It must be skipped and reported by its number,
        // while the records behind it are still read. The stream is a temporary, closed at the end
        // of the statement, so the file is complete before the program starts.
        std::ofstream(logs / "bench-a.jsonl", std::ios::binary)
            << Line("a1", "2026-12-16T08:00:00.000Z", "BENCH-A", "success", 26) << "{\"start\":\n"
            << Line("a2", "2026-12-16T08:01:00.000Z", "BENCH-A", "device-errors", 3)
            << Line("a3", "2026-12-17T08:00:00.000Z", "BENCH-A", "success", 24);
        // Written before records named their station and duration.
        std::ofstream(logs / "bench-b.jsonl", std::ios::binary)
            << Line("b1", "2026-12-16T09:00:00.000Z", "BENCH-B", "success", 25)
            << R"({"start":"2026-12-16T09:05:00.000Z","end":"2026-12-16T09:05:27.000Z","port":"ttyUSB1",)"
               R"("image":"RV270-4K_V1.07","blocks":645,"sha256":"00","outcome":"success","exit_code":0,)"
               R"("blocks_accepted":645,"resends":0,"errors":[]})"
            << "\n";
    }
    void TearDown() override { fs::remove_all(work); }

    struct Ran {
        int code;
        std::string out, err;
    };
    // Takes the arguments by value because it puts the program's path in front. The output is
    // picked up after Wait has returned, which gives the program up to 30 seconds.
    static Ran Run(std::vector<std::string> args) {
        args.insert(args.begin(), BRIVANE_REPORT_PATH);
        ChildProgram program(args);
        const int code = program.Wait(std::chrono::seconds(30));
        return {code, program.out, program.err};
    }

    // Must stay declared before logs: members are initialized in the order of their declaration,
    // and logs is built from this path.
    const fs::path work = Scratch("report");
    const fs::path logs = work / "logs";
};

// Four of five attempts succeeded, 80.0%, and the median of 24, 25, 26 and 27 s is 25.5 s. The 27
// s come from the older record, which has no duration: its end less its start, 09:05:27 -
// 09:05:00. It has no station either and is listed under (none).
TEST_F(ReportProgram, SumsUpTwoStationsLogsIntoTheTableAndThePage) {
    const fs::path page = work / "report.html";
    // The paths turn into std::string by themselves, which needs a platform where a path's native
    // string is std::string, such as Linux.
    const Ran ran = Run({logs / "bench-a.jsonl", logs / "bench-b.jsonl", "--html", page});
    ASSERT_EQ(ran.code, 0) << ran.err;
    EXPECT_EQ(ran.out,
              "5 records, 2026-12-16 to 2026-12-17 (days in UTC)\n"
              "day         station  port     image           updated  failed  first-pass  median  not updated\n"
              "2026-12-16  (none)   ttyUSB1  RV270-4K_V1.07        1       0      100.0%  27.0 s  none\n"
              "2026-12-16  BENCH-A  ttyUSB0  RV270-4K_V1.07        1       1       50.0%  26.0 s  device-errors 1\n"
              "2026-12-16  BENCH-B  ttyUSB0  RV270-4K_V1.07        1       0      100.0%  25.0 s  none\n"
              "2026-12-17  BENCH-A  ttyUSB0  RV270-4K_V1.07        1       0      100.0%  24.0 s  none\n"
              "total                                               4       1       80.0%  25.5 s  device-errors 1\n");
    // A skipped line does not fail the run: the exit code is still 0, and the complaint goes to
    // standard error, where it cannot mix with the table.
    EXPECT_EQ(ran.err, "brivane-report: " + (logs / "bench-a.jsonl").string() +
                           ":2: not a JSON object\nbrivane-report: 1 line skipped\n");
    const std::string html = ReadFile(page);
    EXPECT_NE(html.find("<h1>Brivane updates, 2026-12-16 to 2026-12-17</h1>"), std::string::npos);
    EXPECT_NE(html.find("2 logs: bench-a.jsonl, bench-b.jsonl"), std::string::npos);
    // No half-written page may be left beside the finished one.
    EXPECT_FALSE(fs::exists(page.string() + ".partial"));
}

// The cases show the meaning of the codes: 0 the report was made, 2 the command line was refused,
// 3 something could not be read, 4 the page could not be written.
TEST_F(ReportProgram, SaysWhatWentWrongWithItsExitCode) {
    // Serves two cases: as a folder that holds no log, and as a place where the page cannot be
    // written.
    fs::create_directories(work / "a-folder");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string out, err;  // err: its start
    };
    const std::string missing = (logs / "missing.jsonl").string();
    // In the second case a log is named twice and --since drops b1 at 09:00. The record of 09:05
    // carries no id, yet it is recognized at the second reading, so there is 1 record and 1 met
    // again; the dropped one is not counted. Stations match whatever their case: bench-b finds
    // BENCH-B. An --html that names a log is noticed even when that log is read by way of its
    // folder.
    const Case cases[] = {
        {{logs, "--station=bench-b", "--csv"},
         0,
         "day,station,port,image,updated,failed,first_pass_yield,median_s,"
         "device-errors,timeout,interrupted,no-answer,port-failed,port-gone\n"
         "2026-12-16,BENCH-B,ttyUSB0,RV270-4K_V1.07,1,0,1.0000,25.000,0,0,0,0,0,0\n",
         "brivane-report: " + (logs / "bench-a.jsonl").string() + ":2: not a JSON object\n"},
        {{logs / "bench-b.jsonl", logs / "bench-b.jsonl", "--since", "2026-12-16T09:01"},
         0,
         "1 record, 2026-12-16 (days in UTC)\n",
         "brivane-report: 1 record met again (the same id), counted once\n"},
        {{logs / "bench-b.jsonl", missing},
         3,
         "",
         "brivane-report: cannot read " + missing + ": No such file or directory\n"},
        {{work / "a-folder"}, 3, "", "brivane-report: the folder " + (work / "a-folder").string() + " holds no log"},
        // Nothing listens on port 1: refused at once, the password never shown.
        {{"--db", "Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;PWD=hunter2"},
         3,
         "",
         "brivane-report: cannot read the database Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;PWD=***: "
         "connection to server at \"127.0.0.1\", port 1 failed"},
        {{logs / "bench-b.jsonl", "--html", work / "a-folder"},
         4,
         "",
         "brivane-report: cannot write " + (work / "a-folder").string() + ": it is a directory\n"},
        {{logs, "--since", "2026-12-16T08:00+1:00"}, 2, "", "brivane-report: --since takes a date"},
        {{"--bogus", logs}, 2, "", "brivane-report: unknown option '--bogus' (see --help)\n"},
        // The page's own name forgotten: a log is never written over.
        {{"--html", logs / "bench-b.jsonl", logs},
         2,
         "",
         "brivane-report: --html names a log that is read: " + (logs / "bench-b.jsonl").string() +
             "; name a file for the page\n"},
        {{"--html=", logs / "bench-a.jsonl", logs / "bench-b.jsonl"},
         2,
         "",
         "brivane-report: --html needs a file name\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Ran ran = Run(c.args);
        EXPECT_EQ(ran.code, c.code) << ran.err;
        // Compares the beginning alone. With an empty expected text this holds for any output,
        // which is why the failing cases are checked for silence below.
        EXPECT_EQ(ran.out.substr(0, c.out.size()), c.out);
        if (c.code != 0) {
            EXPECT_EQ(ran.out, "");
        }
        EXPECT_EQ(ran.err.substr(0, c.err.size()), c.err);
        // Checked for every case, since a password could slip into a message other than the
        // expected one.
        EXPECT_EQ(ran.err.find("hunter2"), std::string::npos);
    }
    // The refused --html above named this log, so it must still hold records and no page.
    EXPECT_EQ(ReadFile(logs / "bench-b.jsonl").find("<html"), std::string::npos);
}

TEST_F(ReportProgram, HelpAndVersion) {
    const Ran help = Run({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Exit codes: 0 the report was made"), std::string::npos);
    EXPECT_NE(help.out.find("first-pass yield is the share of attempts"), std::string::npos);
    const Ran version = Run({"--version"});
    EXPECT_EQ(version.code, 0);
    // rfind with position 0 asks whether the text starts this way. The commit changes from build
    // to build and is left out of the comparison.
    EXPECT_EQ(version.out.rfind("brivane-report 1.0 (commit ", 0), 0u) << version.out;
}

// Two stations' logs, a unit's records in both, another unit's between them;
// the plant three hours ahead of UTC, which the lists a person reads show.
TEST_F(ReportProgram, ListsAUnitsUpdatesOldestFirstFromEveryLog) {
    // In this notation the sign is reversed: UTC-3 is three hours ahead of UTC, shown as +03:00.
    // The object is held to the end of the test so that every run below sees that zone.
    const LocalZone plant("UTC-3");
    const fs::path units = work / "units";
    fs::create_directories(units);
    // The latest of the unit's records comes first in the first log, so listing the records in the
    // order they are read would give the wrong order. x1 belongs to another unit and n1 to none;
    // neither may be listed.
    std::ofstream(units / "bench-a.jsonl", std::ios::binary)
        << Line("u3", "2026-12-17T07:00:00.000Z", "BENCH-A", "success", 25, "4K-0012345")
        << Line("x1", "2026-12-16T08:30:00.000Z", "BENCH-A", "success", 24, "4K-0012346")
        << Line("n1", "2026-12-16T08:40:00.000Z", "BENCH-A", "success", 24);
    std::ofstream(units / "bench-b.jsonl", std::ios::binary)
        << Line("u1", "2026-12-16T08:00:00.000Z", "BENCH-B", "device-errors", 3, "4K-0012345")
        << Line("u2", "2026-12-16T09:00:00.000Z", "BENCH-B", "timeout", 9, "4K-0012345");
    // Fits a list whose longest outcome is device-errors. The outcome column follows its content,
    // so the list with just a timeout has a narrower header of its own.
    const std::string head =
        "time                        station  port     image           sha256  outcome        duration\n";
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    };
    // Lists show local time, 08:00 UTC as 11:00 +03:00, while the CSV keeps UTC. Attempts are
    // counted after the filter: with u1 cut off by --since, the unit has 1 attempt. A serial must
    // match in case, so 4k-0012345 finds nothing, whereas the station bench-a finds BENCH-A.
    // Finding nothing is still a report, with exit code 0.
    const Case cases[] = {
        {{units, "--unit", "4K-0012345"},
         "unit 4K-0012345: 3 records, 2026-12-16 to 2026-12-17 (local times); updated at attempt 3 of 3\n" + head +
             "2026-12-16 11:00:00 +03:00  BENCH-B  ttyUSB0  RV270-4K_V1.07  00      device-errors     3.0 s\n"
             "2026-12-16 12:00:00 +03:00  BENCH-B  ttyUSB0  RV270-4K_V1.07  00      timeout           9.0 s\n"
             "2026-12-17 10:00:00 +03:00  BENCH-A  ttyUSB0  RV270-4K_V1.07  00      success          25.0 s\n",
         ""},
        // The log named twice: each record listed once. 11:30 at +03:00 is 08:30 UTC.
        {{units / "bench-b.jsonl", units / "bench-b.jsonl", "--unit=4K-0012345", "--since", "2026-12-16T11:30+03:00"},
         "unit 4K-0012345: 1 record, 2026-12-16 (local times); not updated in 1 attempt\n"
         "time                        station  port     image           sha256  outcome  duration\n"
         "2026-12-16 12:00:00 +03:00  BENCH-B  ttyUSB0  RV270-4K_V1.07  00      timeout     9.0 s\n",
         "brivane-report: 1 record met again (the same id), counted once\n"},
        {{units, "--unit", "4K-0012345", "--station", "bench-a", "--csv"},
         "time,station,port,image,sha256,outcome,duration_s,errors\n"
         "2026-12-17T07:00:00.000Z,BENCH-A,ttyUSB0,RV270-4K_V1.07,00,success,25.000,\n",
         ""},
        {{units, "--unit", "4K-0099999"}, "no records of unit 4K-0099999\n", ""},
        {{units, "--unit", "4k-0012345", "--station", "BENCH-A"},
         "no records of unit 4k-0012345 (station BENCH-A)\n",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Ran ran = Run(c.args);
        EXPECT_EQ(ran.code, 0) << ran.err;
        EXPECT_EQ(ran.out, c.out);
        // Compared in full here, so an unexpected warning fails the case too.
        EXPECT_EQ(ran.err, c.err);
    }
    const Ran refused = Run({units, "--unit", std::string(65, '7')});
    EXPECT_EQ(refused.code, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "brivane-report: --unit takes a serial of at most 64 characters, not 65\n");
    const fs::path page = work / "unit.html";
    // Both of BENCH-B's records are from the 16th, so --since leaves the one of BENCH-A. The page
    // still names both logs, as both were read; that is why the check below looks for the
    // station's name in capitals and not for the file's.
    const Ran ran = Run({units, "--unit", "4K-0012345", "--since", "2026-12-17", "--html", page});
    ASSERT_EQ(ran.code, 0) << ran.err;
    const std::string html = ReadFile(page);
    EXPECT_NE(html.find("<h1>Brivane updates of unit 4K-0012345</h1>"), std::string::npos);
    EXPECT_NE(html.find("2 logs: bench-a.jsonl, bench-b.jsonl; since 2026-12-17."), std::string::npos);
    EXPECT_NE(html.find("<td>2026-12-17 10:00:00 +03:00</td><td>BENCH-A</td>"), std::string::npos);
    EXPECT_EQ(html.find("BENCH-B"), std::string::npos);
}

}  // namespace
