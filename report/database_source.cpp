#include "database_source.h"

#include "odbc_store.h"

Status ReadDatabaseRecords(const std::string& connection, const RecordFilter& filter, const RecordSink& sink,
                           MalformedLines& malformed) {
    OdbcStore store(connection);
    if (const Status connected = store.Connect(); !connected) return connected;
    // The times and the unit go into the query (the unit has its index); the
    // stations are matched by the report.
    RecordQuery query;
    query.since = filter.since;
    query.until = filter.until;
    query.unit = filter.unit;
    return store.Read(
        query, [&](UpdateRecord&& record) { sink(record); },
        [&](std::uint64_t row, const std::string& reason) { malformed.AddRow(row, reason); });
}
