#include "units_updated.h"

#include <filesystem>
#include <tuple>

#include "attempt_rule.h"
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
    OdbcStore store(connection, TableUse::Read);
    if (const Status connected = store.Connect(); !connected) return connected;
    RecordQuery query;
    query.latestAttemptOfEachUnit = true;
    return store.Read(
        query, [this](UpdateRecord&& record) { Add(record); }, [](std::uint64_t, const std::string&) {});
}

void UnitsUpdated::Add(const UpdateRecord& record) {
    if (!record.unit || !IsDeviceAttempt(record.outcome, record.blocksAccepted)) return;
    const auto [found, added] = m_latest.try_emplace(*record.unit);
    Latest& latest = found->second;
    if (!added && std::tie(record.start, record.id) < std::tie(latest.start, latest.id)) return;
    latest.start = record.start;
    latest.id = record.id;
    latest.update.reset();
    if (record.outcome == UpdateOutcome::Success && record.sha256 == m_sha256)
        latest.update = Update{IsoUtc(record.end), record.station, record.port};
}

std::optional<UnitsUpdated::Update> UnitsUpdated::Found(const std::string& unit) const {
    const auto found = m_latest.find(unit);
    if (found == m_latest.end()) return std::nullopt;
    return found->second.update;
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
