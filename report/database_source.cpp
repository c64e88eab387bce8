/*
 * Gets records or figures over ODBC by one of two routes. Where CountsFigures says the server can
 * count, CountSummary and CountLine ask it for figures over a pair of connections; otherwise
 * ReadFrom passes the rows one by one to a Summary or a LineCounter. The free functions open a
 * connection for one call, while DatabaseLine keeps its pair between readings and gives both up
 * after a failure.
 */
#include "database_source.h"

#include "figures_sql.h"
#include "line_counter.h"
#include "line_counter_sql.h"
#include "odbc_store.h"
#include "release_table.h"
#include "summary.h"
#include "summary_sql.h"

namespace {

// A report over years of records may keep the server busy a while; a line's
// refresh must answer within the feed's watchdog.
constexpr std::chrono::seconds kReportAnswer = std::chrono::minutes(10);
constexpr std::chrono::seconds kLineAnswer = std::chrono::seconds(10);

// The query carries the times, unit and release but not the stations, so sink is also handed
// records of stations the filter leaves out and must refuse them itself.
Status ReadFrom(OdbcStore& store, const RecordFilter& filter, std::chrono::seconds answerWithin, const RecordSink& sink,
                MalformedLines& malformed) {
    return store.Read(
        TableQuery(filter, answerWithin), [&](UpdateRecord&& record) { sink(record); },
        [&](std::uint64_t row, const std::string& reason) { malformed.AddRow(row, reason); });
}

}  // namespace

Status ReadDatabaseRecords(const std::string& connection, const RecordFilter& filter, const RecordSink& sink,
                           MalformedLines& malformed) {
    OdbcStore store(connection, TableUse::Read);
    if (const Status connected = store.Connect(); !connected) return connected;
    return ReadFrom(store, filter, kReportAnswer, sink, malformed);
}

Status ReadDatabaseSummary(const std::string& connection, const RecordFilter& filter, Summary& summary,
                           MalformedLines& malformed) {
    OdbcStore store(connection, TableUse::Read);
    if (const Status connected = store.Connect(); !connected) return connected;
    if (CountsFigures(store)) {
        OdbcStore beside(connection, TableUse::Read);
        return CountSummary(store, beside, filter, kReportAnswer, summary, malformed);
    }
    return ReadFrom(
        store, filter, kReportAnswer, [&summary](const UpdateRecord& record) { summary.Add(record); }, malformed);
}

DatabaseLine::DatabaseLine(const std::string& connection)
    : m_store(std::make_unique<OdbcStore>(connection, TableUse::Read)),
      m_beside(std::make_unique<OdbcStore>(connection, TableUse::Read)) {}
DatabaseLine::~DatabaseLine() = default;

// Connects on the first call and after a failure. Whether the server counts is asked once per
// connection and kept in m_counts for the readings that follow.
Result<LineFigures> DatabaseLine::Read(TimePoint since, std::optional<TimePoint> now) {
    using Figures = Result<LineFigures>;
    if (!m_connected) {
        if (const Status connected = m_store->Connect(); !connected) return Figures::Failure(connected.Reason());
        m_counts = CountsFigures(*m_store);
        if (m_counts) {
            // When the second connection fails the first is closed too, so that m_connected being
            // false means neither is held and the next reading starts both afresh.
            if (const Status connected = m_beside->Connect(); !connected) {
                m_store->Disconnect();
                return Figures::Failure(connected.Reason());
            }
        }
        m_connected = true;
    }
    // A placeholder: both branches below replace it.
    Figures figures = Figures::Failure("");
    if (m_counts) {
        figures = CountLine(*m_store, *m_beside, since, kLineAnswer, now);
    } else {
        RecordFilter window;
        window.since = since;
        // The counter gets the window itself, while the read below starts an hour earlier. With
        // since at 14:00, rows from 13:00 on are read, and those before 14:00 serve only to tell
        // when a station was last at work.
        LineCounter counter(window, now);
        // Rows that are no record are passed over, as the report does; it names them.
        MalformedLines malformed;
        const Status read = ReadFrom(
            *m_store, LineCounter::ReadFilter(window), kLineAnswer,
            [&counter](const UpdateRecord& record) { counter.Add(record); }, malformed);
        figures = read ? Figures(counter.Figures()) : Figures::Failure(read.Reason());
    }
    // The line's release rule, where its database has one: the same connection, and as bounded.
    if (figures) {
        // Asked only once the figures are there. A failure here discards them, so a page never
        // gets figures whose release stages could not be read.
        const auto releases = ReadReleases(*m_store, kLineAnswer);
        if (releases) {
            for (const auto& release : *releases) figures->releaseStages[release.sha256] = StageName(release.stage);
        } else {
            figures = Figures::Failure(releases.Reason());
        }
    }
    // CountLine can return early while its task is on m_beside, but the future std::async gave it
    // waits in its destructor, so neither connection is in use by the time both are dropped.
    if (!figures) {
        m_store->Disconnect();
        m_beside->Disconnect();
        m_connected = false;
    }
    return figures;
}
