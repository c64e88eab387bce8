/*
 * Checks how ParseReportOptions turns an argument list and an optional environment value into
 * either options or a one-line refusal. Four of the five tests walk a table: they put the
 * program's name before a case's arguments, parse, and then either compare the whole refusal and
 * go on to the next case, or compare the parsed fields. Refusals are compared in full, so a change
 * of wording in the parser has to be made here too. The environment value is handed over as an
 * argument, so the cases do not depend on what is set on the machine.
 */
#include "report_options.h"

#include <gtest/gtest.h>

namespace {

// Options may stand before, between or after the logs, as `--since=DATE` or `--since DATE`. After
// a bare `--` the rest are logs, even `--odd.jsonl` and `--html=`.
TEST(ReportOptions, TakesBothFormsAndRefusesInOneLine) {
    struct Case {
        std::vector<std::string> args;
        // `{}` is a variable that is not set. The value counts when neither a log nor --db names a
        // source: with a.jsonl the database stays empty, and --db=DSN=line wins over DSN=env. For
        // the same reason a malformed value is refused when it is needed, but passes unnoticed
        // beside a.jsonl.
        std::optional<std::string> environment;  // BRIVANE_DB
        std::string refusal;                     // empty: taken
        // Compared for a case that is taken. In a refused row the logs and the database are
        // fillers, since the loop goes on before it reaches them.
        std::vector<std::string> logs;
        std::string database;
    };
    // A date given to --until takes in that whole day, so --since and --until may both be
    // 2026-12-16. With --until 2026-12-15 the end is 2026-12-16T00:00Z, the same instant as the
    // start, and the span is refused as empty. An option's name does not serve as a value either:
    // `--html --csv` is a missing file name, not a page called "--csv".
    const Case cases[] = {
        {{"a.jsonl", "logs"}, {}, "", {"a.jsonl", "logs"}, ""},
        {{"--since=2026-12-16", "a.jsonl"}, {}, "", {"a.jsonl"}, ""},
        {{"--since", "2026-12-16", "--until", "2026-12-16", "a.jsonl"}, {}, "", {"a.jsonl"}, ""},
        {{"--station", "A", "--station=B", "--csv", "--html", "r.html", "a.jsonl"}, {}, "", {"a.jsonl"}, ""},
        {{"--", "--odd.jsonl", "--html="}, {}, "", {"--odd.jsonl", "--html="}, ""},
        {{"--station", "A", "b.jsonl"}, {}, "", {"b.jsonl"}, ""},
        {{"--db", "DSN=line;Pwd=x"}, {}, "", {}, "DSN=line;Pwd=x"},
        {{}, "DSN=env", "", {}, "DSN=env"},
        {{"a.jsonl"}, "DSN=env", "", {"a.jsonl"}, ""},
        {{"--db=DSN=line"}, "DSN=env", "", {}, "DSN=line"},
        {{}, {}, "name a log or a folder of logs, or a database with --db (see --help)", {}, ""},
        {{"a.jsonl", "--bogus"}, {}, "unknown option '--bogus' (see --help)", {}, ""},
        {{"a.jsonl", "--bogus=1"}, {}, "unknown option '--bogus=1' (see --help)", {}, ""},
        {{"--since"}, {}, "--since needs a date or a time", {}, ""},
        {{"--since=", "a.jsonl"}, {}, "--since needs a date or a time", {}, ""},
        {{"--html=", "a.jsonl", "b.jsonl"}, {}, "--html needs a file name", {}, ""},
        {{"--html", "--csv", "a.jsonl"}, {}, "--html needs a file name", {}, ""},
        {{"--station=", "a.jsonl"}, {}, "--station needs a station's name", {}, ""},
        {{"--station", "--since", "2026-12-16", "a.jsonl"}, {}, "--station needs a station's name", {}, ""},
        {{"--station", "", "a.jsonl"}, {}, "--station needs a station's name", {}, ""},
        {{"a.jsonl", "--html"}, {}, "--html needs a file name", {}, ""},
        {{"--db="}, {}, "--db needs an ODBC connection string", {}, ""},
        {{"--until", "tomorrow", "a.jsonl"},
         {},
         "--until takes a date (2026-12-16), today, yesterday or a time (2026-12-16T08:00:00Z, UTC unless an offset "
         "follows: 2026-12-16T11:00+03:00), not 'tomorrow'",
         {},
         ""},
        {{"--since", "2026-12-16", "--until", "2026-12-15", "a.jsonl"}, {}, "--since must come before --until", {}, ""},
        {{"--db", "DSN=line", "a.jsonl"},
         {},
         "--db does not go with logs: the database holds what the logs delivered",
         {},
         ""},
        // What psql takes is no ODBC connection string: said at once, its password never.
        {{"--db", "postgresql://station:pw@host/brivane"},
         {},
         "--db is a URI, not an ODBC connection string: write DSN=line1, or Driver={PostgreSQL "
         "Unicode};Server=...;Database=...;Uid=...;Pwd=...",
         {},
         ""},
        {{},
         "host=db user=station password=pw",
         "BRIVANE_DB names neither DSN= nor Driver=, so it is no ODBC connection string: write DSN=line1, or "
         "Driver={PostgreSQL Unicode};Server=...;Database=...;Uid=...;Pwd=...",
         {},
         ""},
        {{"a.jsonl"}, "host=db password=pw", "", {"a.jsonl"}, ""},
        {{"a.jsonl", "--dbx=Pwd=pw"}, {}, "unknown option '--dbx=Pwd=***' (see --help)", {}, ""},
    };
    for (const auto& c : cases) {
        // The parser expects the program's name first and does not take it for a log: the case
        // with no arguments and no environment is told to name one.
        std::vector<std::string> args = {"brivane-report"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // All cases fail at the same few assertions, so the trace is what tells which arguments
        // were being parsed.
        SCOPED_TRACE(testing::PrintToString(args));
        const auto options = ParseReportOptions(args, c.environment);
        if (!c.refusal.empty()) {
            // A fatal check: if it fails, the whole test ends here and the later cases do not run.
            // It keeps Reason() from being asked of a result that was taken.
            ASSERT_FALSE(options.Ok());
            EXPECT_EQ(options.Reason(), c.refusal);
            continue;
        }
        // Has to be fatal, as the next lines reach into the options, which a refused result does
        // not have.
        ASSERT_TRUE(options.Ok()) << options.Reason();
        EXPECT_EQ(options->logs, c.logs);
        EXPECT_EQ(options->database, c.database);
    }
}

// Repeated --station options add up instead of replacing one another, and the two spellings of an
// option can be mixed on one command line.
TEST(ReportOptions, TheFilterAsTheCommandLineSaysIt) {
    const auto options = ParseReportOptions(
        {"brivane-report", "--since", "2026-12-01", "--until=2026-12-07", "--station", "A", "--station", "b", "x"}, {});
    ASSERT_TRUE(options.Ok()) << options.Reason();
    EXPECT_EQ(IsoUtc(*options->filter.since), "2026-12-01T00:00:00.000Z");
    // The end is the first instant that is out: the day 2026-12-07 becomes midnight UTC at the
    // start of 2026-12-08, so an update late on the 7th is still in.
    EXPECT_EQ(IsoUtc(*options->filter.until), "2026-12-08T00:00:00.000Z");
    EXPECT_EQ(options->filter.stations, (std::vector<std::string>{"A", "b"}));
    // The text repeats the day that was typed, 2026-12-07, and not the derived end on the 8th.
    // Names keep their case and their order.
    EXPECT_EQ(options->filterText, "since 2026-12-01, until 2026-12-07, station A, station b");
}

// A release is matched by its name exactly, and said with the filter.
TEST(ReportOptions, TakesAReleaseAndRefusesWhatNoRecordHolds) {
    // Names of 64 and of 65 letters stand on either side of the limit. The control byte in
    // "V1\x01" comes back as four visible characters, so the refusal can be printed on a terminal
    // as it is.
    const struct {
        std::vector<std::string> args;
        std::string refusal;  // empty: taken
        std::string filterText;
    } cases[] = {
        {{"--release", "V1.08"}, "", "release V1.08"},
        {{"--station", "A", "--release=V1.08"}, "", "station A, release V1.08"},
        {{"--release", std::string(64, 'v')}, "", "release " + std::string(64, 'v')},
        {{"--release"}, "--release needs a release's name", ""},
        {{"--release="}, "--release needs a release's name", ""},
        {{"--release", std::string(65, 'v')}, "--release takes a name of at most 64 characters, not 65", ""},
        {{"--release", "V1\x01"},
         "--release takes a name without control characters or bytes that are not UTF-8, not 'V1\\x01'",
         ""},
        {{"--serve", "0", "--release", "V1.08"}, "--serve shows the whole line live: not with --release", ""},
    };
    for (const auto& c : cases) {
        // The log stands before the case's own arguments for two reasons. Without a source a case
        // would be told to name a log, and behind a lone `--release` the log's name would be taken
        // as the option's value instead of the value being missed.
        std::vector<std::string> args = {"brivane-report", "a.jsonl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const auto options = ParseReportOptions(args, {});
        if (!c.refusal.empty()) {
            ASSERT_FALSE(options.Ok());
            EXPECT_EQ(options.Reason(), c.refusal);
            continue;
        }
        ASSERT_TRUE(options.Ok()) << options.Reason();
        // The expected name is cut from the last argument. In "--release=V1.08" the '=' is at 9,
        // so the name starts at 10; where there is no '=', find gives npos, npos + 1 wraps to 0
        // and the whole argument is the name. A new case that is taken must therefore keep the
        // release last, and a separate name must hold no '='.
        EXPECT_EQ(options->filter.release, c.args[c.args.size() - 1].substr(c.args.back().find('=') + 1));
        EXPECT_EQ(options->filterText, c.filterText);
    }
    // Left out, the release is unset, which is not the same as an empty name: that one is refused
    // above.
    EXPECT_FALSE(ParseReportOptions({"brivane-report", "x"}, {})->filter.release);
}

// A serial is matched exactly: what no record can hold is refused, in one line.
TEST(ReportOptions, TakesAUnitsSerialAndRefusesWhatNoRecordHolds) {
    struct Case {
        std::vector<std::string> args;
        std::string refusal;  // empty: taken
    };
    // This letter takes two bytes in UTF-8, so the serial is 128 bytes long and still taken: the
    // limit counts characters. One letter more is refused as 65, not as 130.
    std::string sixtyFourCyrillic;
    for (int i = 0; i < 64; ++i) sixtyFourCyrillic += "Ж";
    // A space inside a serial is allowed. The refused ones cover a newline, which would break the
    // message into two lines, DEL (0x7f), U+0085, which is valid UTF-8 but a control character,
    // and 0xff, which cannot occur in UTF-8.
    const Case cases[] = {
        {{"--unit", "4K-0012345"}, ""},
        {{"--unit=4K 0012345"}, ""},
        {{"--unit", std::string(64, '7')}, ""},
        {{"--unit", sixtyFourCyrillic}, ""},
        {{"--unit"}, "--unit needs a unit's serial"},
        {{"--unit="}, "--unit needs a unit's serial"},
        {{"--unit", ""}, "--unit needs a unit's serial"},
        {{"--unit", "--csv"}, "--unit needs a unit's serial"},
        {{"--unit", std::string(65, '7')}, "--unit takes a serial of at most 64 characters, not 65"},
        {{"--unit", sixtyFourCyrillic + "Ж"}, "--unit takes a serial of at most 64 characters, not 65"},
        {{"--unit", "4K\x01"},
         "--unit takes a serial without control characters or bytes that are not UTF-8, not '4K\\x01'"},
        {{"--unit", "4K-1\n"},
         "--unit takes a serial without control characters or bytes that are not UTF-8, not '4K-1\\x0a'"},
        {{"--unit", "4K\x7f"},
         "--unit takes a serial without control characters or bytes that are not UTF-8, not '4K\\x7f'"},
        {{"--unit", "4K\xc2\x85"},
         "--unit takes a serial without control characters or bytes that are not UTF-8, not '4K\\xc2\\x85'"},
        {{"--unit", "4K\xff"},
         "--unit takes a serial without control characters or bytes that are not UTF-8, not '4K\\xff'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"brivane-report", "a.jsonl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const auto options = ParseReportOptions(args, {});
        if (!c.refusal.empty()) {
            ASSERT_FALSE(options.Ok());
            EXPECT_EQ(options.Reason(), c.refusal);
            continue;
        }
        ASSERT_TRUE(options.Ok()) << options.Reason();
        ASSERT_TRUE(options->filter.unit);
        // The serial must be used up by --unit and not be left over as a second log.
        EXPECT_EQ(options->logs, std::vector<std::string>{"a.jsonl"});
    }
    const auto both = ParseReportOptions({"brivane-report", "--unit", "4K-1", "--station", "A", "x"}, {});
    ASSERT_TRUE(both.Ok());
    EXPECT_EQ(*both->filter.unit, "4K-1");
    // Unlike a release, the unit is not part of the filter's text. The lists of a unit's updates
    // name it themselves, with this text behind it.
    EXPECT_EQ(both->filterText, "station A");
    EXPECT_FALSE(ParseReportOptions({"brivane-report", "x"}, {})->filter.unit);
}

TEST(ReportOptions, ServeTakesAnAddressAndTheAlarmsSettings) {
    struct Case {
        std::vector<std::string> args;
        std::string refusal;  // empty: taken
        // The values given here are the defaults the parser must fill in, so a row of just
        // arguments and an empty refusal checks them all. Rows are filled by position: one that
        // changes idleAfter has to spell out the fields before it.
        std::string host = "127.0.0.1";
        int port = 0;
        std::chrono::milliseconds silentAfter = std::chrono::minutes(15);
        double minYield = 90;
        std::chrono::milliseconds idleAfter = std::chrono::minutes(60);
    };
    // Minutes may be fractions: 0.5 becomes 30 s. 1e-9 of a minute is 60 ns, less than the one
    // millisecond these fields can hold, and is refused like 0. "nan" needs its own case because
    // it compares false with both limits. An IPv6 address loses its brackets, and --since is
    // allowed where --until is not.
    const Case cases[] = {
        {{"--serve", "0"}, ""},
        {{"--serve", "0", "--idle-after", "90"},
         "",
         "127.0.0.1",
         0,
         std::chrono::minutes(15),
         90,
         std::chrono::minutes(90)},
        {{"--serve", "0", "--idle-after=0.5"},
         "",
         "127.0.0.1",
         0,
         std::chrono::minutes(15),
         90,
         std::chrono::seconds(30)},
        {{"--serve", "0", "--idle-after", "0"}, "--idle-after takes minutes over 0, at most 1440, not '0'"},
        {{"--serve", "0", "--idle-after", "1441"}, "--idle-after takes minutes over 0, at most 1440, not '1441'"},
        {{"--serve", "0", "--idle-after"}, "--idle-after needs minutes"},
        {{"--idle-after", "5"}, "--silent-after, --idle-after and --min-yield go with --serve"},
        {{"--serve=0.0.0.0:8080", "--since", "2026-12-16"}, "", "0.0.0.0", 8080},
        {{"--serve", "[::1]:8080", "--silent-after", "0.5", "--min-yield", "95"},
         "",
         "::1",
         8080,
         std::chrono::seconds(30),
         95},
        {{"--serve", "8080", "--silent-after=1440", "--min-yield=0"}, "", "127.0.0.1", 8080, std::chrono::hours(24), 0},
        {{"--serve"}, "--serve needs [ADDRESS:]PORT"},
        {{"--serve", "65536"}, "--serve takes [ADDRESS:]PORT, such as 8080 or 0.0.0.0:8080, not '65536'"},
        {{"--serve", "0", "--silent-after", "0"}, "--silent-after takes minutes over 0, at most 1440, not '0'"},
        {{"--serve", "0", "--silent-after", "1441"}, "--silent-after takes minutes over 0, at most 1440, not '1441'"},
        {{"--serve", "0", "--silent-after", "1e-9"}, "--silent-after takes minutes over 0, at most 1440, not '1e-9'"},
        {{"--serve", "0", "--silent-after", "nan"}, "--silent-after takes minutes over 0, at most 1440, not 'nan'"},
        {{"--serve", "0", "--min-yield", "100.5"}, "--min-yield takes a percentage from 0 to 100, not '100.5'"},
        {{"--silent-after", "5"}, "--silent-after, --idle-after and --min-yield go with --serve"},
        {{"--serve", "0", "--csv"},
         "--serve shows the whole line live: not with --until, --station, --unit, --csv or --html"},
        {{"--serve", "0", "--station", "A"},
         "--serve shows the whole line live: not with --until, --station, --unit, --csv or --html"},
        {{"--serve", "0", "--until", "2026-12-16"},
         "--serve shows the whole line live: not with --until, --station, --unit, --csv or --html"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"brivane-report", "a.jsonl"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(testing::PrintToString(args));
        const auto options = ParseReportOptions(args, {});
        if (!c.refusal.empty()) {
            ASSERT_FALSE(options.Ok());
            EXPECT_EQ(options.Reason(), c.refusal);
            continue;
        }
        ASSERT_TRUE(options.Ok()) << options.Reason();
        EXPECT_TRUE(options->serve);
        EXPECT_EQ(options->serveHost, c.host);
        EXPECT_EQ(options->servePort, c.port);
        EXPECT_EQ(options->line.silentAfter, c.silentAfter);
        // Compared exactly, which works because 0, 90 and 95 have exact double values. A case such
        // as 99.9 would rely on both sides being converted alike.
        EXPECT_EQ(options->line.minYieldPercent, c.minYield);
        EXPECT_EQ(options->line.idleAfter, c.idleAfter);
    }
}

}  // namespace
