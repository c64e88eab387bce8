#pragma once
// Records from the database the stations deliver to (an ODBC connection
// string, as --db or BRIVANE_DB give it), or the figures it counts of them.
// A failure's reason never holds the connection string: the caller names it,
// masked. A row that is no record is counted and named in malformed, as a
// log's line is, and the rest read.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "line_view.h"
#include "log_source.h"
#include "record_source.h"
#include "result.h"

class OdbcStore;
class Summary;

// Hands the database's records to sink. It may leave out records the filter
// refuses (in its query); the report applies the filter to what it is given
// all the same.
Status ReadDatabaseRecords(const std::string& connection, const RecordFilter& filter, const RecordSink& sink,
                           MalformedLines& malformed);

// The summary of the records filter takes, counted by the database where it
// can (only figures come over), else from its records one by one.
Status ReadDatabaseSummary(const std::string& connection, const RecordFilter& filter, Summary& summary,
                           MalformedLines& malformed);

// The line's figures, read again and again on the same connections (two
// where the database counts them, one else): a line page's refresh costs
// the server no new session. Used by one reading at a time.
class DatabaseLine {
public:
    explicit DatabaseLine(const std::string& connection);
    ~DatabaseLine();
    // A failure drops the connection; the next reading makes a new one.
    // now: the view's, as LineCounter takes it.
    Result<LineFigures> Read(TimePoint since, std::optional<TimePoint> now = std::nullopt);

private:
    std::unique_ptr<OdbcStore> m_store, m_beside;
    bool m_connected = false;
    bool m_counts = false;  // whether the database counts the figures itself
};
