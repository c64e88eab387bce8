#include "units_updated.h"

#include <filesystem>

#include "connection_text.h"
#include "log_source.h"
#include "odbc_store.h"
#include "text.h"

Status UnitsUpdated::ReadLog(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::u8path(path), error)) return Done{};
    MalformedLines passed;
    return ReadLogs(
        {path}, [this](const UpdateRecord& record) { Add(record); }, passed);
}

Status UnitsUpdated::ReadDatabase(const std::string& connection) {
    OdbcStore store(connection);
    if (const Status connected = store.Connect(); !connected) return connected;
    RecordQuery query;
    query.sha256 = m_sha256;
    query.successOnly = true;
    return store.Read(
        query, [this](UpdateRecord&& record) { Add(record); }, [](std::uint64_t, const std::string&) {});
}

void UnitsUpdated::Add(const UpdateRecord& record) {
    if (!record.unit || record.outcome != UpdateOutcome::Success || record.sha256 != m_sha256) return;
    m_updates[*record.unit] = {IsoUtc(record.end), record.station, record.port};
}

std::optional<UnitsUpdated::Update> UnitsUpdated::Found(const std::string& unit) const {
    const auto found = m_updates.find(unit);
    if (found == m_updates.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> UnitsUpdated::Where(const std::string& unit) const {
    const auto update = Found(unit);
    if (!update) return std::nullopt;
    return WhereUpdated(*update);
}

std::string WhereUpdated(const UnitUpdate& update) {
    return "at " + update.end + ", station " + Printable(update.station) + ", port " + Printable(update.port);
}

Result<std::unique_ptr<UnitsUpdated>> ReadUnitsUpdated(const std::string& sha256, const std::string& log,
                                                       const std::string& database) {
    using Read = Result<std::unique_ptr<UnitsUpdated>>;
    auto units = std::make_unique<UnitsUpdated>(sha256);
    if (!log.empty()) {
        if (const Status read = units->ReadLog(log); !read) return Read::Failure("--once: " + read.Reason());
    }
    if (!database.empty()) {
        if (const Status read = units->ReadDatabase(database); !read)
            return Read::Failure("--once cannot ask the database (" + MaskPassword(Printable(database)) +
                                 ") which units were updated: " + read.Reason());
    }
    return units;
}
