/*
 * Passes records from a log and from a database through the same test in Add: a success that names
 * its unit and carries this image's hash.
 */
#include "units_updated.h"

#include <filesystem>

#include "log_source.h"
#include "odbc_store.h"
#include "text.h"

Status UnitsUpdated::ReadLog(const std::string& path) {
    std::error_code error;
    // With an error_code, exists returns false instead of throwing when the path cannot be
    // examined, so that case also returns Done.
    if (!std::filesystem::exists(std::filesystem::u8path(path), error)) return Done{};
    MalformedLines passed;
    return ReadLogs(
        {path}, [this](const UpdateRecord& record) { Add(record); }, passed);
}

Status UnitsUpdated::ReadDatabase(const std::string& connection) {
    OdbcStore store(connection);
    if (const Status connected = store.Connect(); !connected) return connected;
    RecordQuery query;
    // Narrows the rows in the database to what Add would take; Add still tests each record, and
    // passes over one without a unit.
    query.sha256 = m_sha256;
    query.successOnly = true;
    return store.Read(
        query, [this](UpdateRecord&& record) { Add(record); }, [](std::uint64_t, const std::string&) {});
}

void UnitsUpdated::Add(const UpdateRecord& record) {
    if (!record.unit || record.outcome != UpdateOutcome::Success || record.sha256 != m_sha256) return;
    m_where[*record.unit] =
        "at " + IsoUtc(record.end) + ", station " + Printable(record.station) + ", port " + Printable(record.port);
}

std::optional<std::string> UnitsUpdated::Where(const std::string& unit) const {
    const auto found = m_where.find(unit);
    if (found == m_where.end()) return std::nullopt;
    return found->second;
}
