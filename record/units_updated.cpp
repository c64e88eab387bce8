/*
 * Judges whether a unit's latest device attempt succeeded with this image, from two sources: an
 * index filled from the log and the run's own records through Add, and one database answer kept in
 * m_told. Found weighs the two against each other only when asked. ReadLog must come before
 * Follow, which does nothing without it. The class takes no lock, while UnitAsker answers on
 * threads of its own, so callers must bring those answers over to the thread that uses this
 * object.
 */
#include "units_updated.h"

#include <filesystem>
#include <tuple>

#include "attempt_rule.h"
#include "connection_text.h"
#include "log_source.h"
#include "text.h"

UnitsUpdated::UnitsUpdated(std::string sha256) : m_sha256(std::move(sha256)) {}

UnitsUpdated::~UnitsUpdated() = default;

Status UnitsUpdated::ReadLog(const std::string& path) {
    m_logPath = path;
    m_log = std::make_unique<LogFollower>(std::vector<std::string>{path});
    return ReadGained();
}

void UnitsUpdated::Follow() {
    // A log that cannot be read now keeps what was read of it: the next scan tries again.
    if (m_log) (void)ReadGained();
}

Status UnitsUpdated::ReadGained() {
    // Not there yet: followed from when it is.
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::u8path(m_logPath), error)) return Done{};
    // A log written anew, or replaced, is read anew: what it held no longer holds.
    return m_log->Read({[this](const std::string&) { m_latest.clear(); },
                        [this](const std::string&, const UpdateRecord& record) { Add(record); }});
}

bool UnitsUpdated::Take(Latest& latest, bool fresh, const UpdateRecord& record) const {
    // Strictly earlier attempts are refused, but an equal start and id is taken again, so a record
    // added by the run and then met in the log just replaces itself.
    if (!fresh && std::tie(record.start, record.id) < std::tie(latest.start, latest.id)) return false;
    latest.start = record.start;
    latest.id = record.id;
    // Cleared before the test, so a later attempt that failed or had another image removes the
    // earlier success.
    latest.update.reset();
    if (record.outcome == UpdateOutcome::Success && record.sha256 == m_sha256)
        latest.update = Update{IsoUtc(record.end), record.station, record.port};
    return true;
}

void UnitsUpdated::Add(const UpdateRecord& record) {
    if (!record.unit || !IsDeviceAttempt(record.outcome, record.blocksAccepted)) return;
    const auto [found, added] = m_latest.try_emplace(*record.unit);
    Take(found->second, added, record);
}

void UnitsUpdated::Told(const UnitAnswer& answer) {
    // Dropped first, so that a failed or empty answer leaves no older one in force.
    m_told.reset();
    if (!answer.problem.empty() || answer.unit.empty()) return;
    // None in the table: the log alone judges.
    if (!answer.latest) return;
    m_told.emplace(answer.unit, Latest{});
    Take(m_told->second, true, *answer.latest);
}

std::optional<UnitsUpdated::Update> UnitsUpdated::Found(const std::string& unit) const {
    const auto found = m_latest.find(unit);
    const Latest* latest = found == m_latest.end() ? nullptr : &found->second;
    if (m_told && m_told->first == unit) {
        const Latest& told = m_told->second;
        // The later attempt wins even when it holds no update: a success in the log at 10:00 and
        // an interrupted attempt in the table at 10:05 give nothing, and the unit is updated
        // again. On a tie the log's entry stays.
        if (!latest || std::tie(latest->start, latest->id) < std::tie(told.start, told.id)) latest = &told;
    }
    if (!latest) return std::nullopt;
    return latest->update;
}

std::optional<std::string> UnitsUpdated::Where(const std::string& unit) const {
    const auto update = Found(unit);
    if (!update) return std::nullopt;
    return WhereUpdated(*update);
}

std::string WhereUpdated(const UnitUpdate& update) {
    return "at " + update.end + ", station " + Printable(update.station) + ", port " + Printable(update.port);
}

Result<std::unique_ptr<UnitsUpdated>> ReadUnitsUpdated(const std::string& sha256, const std::string& log) {
    using Read = Result<std::unique_ptr<UnitsUpdated>>;
    auto units = std::make_unique<UnitsUpdated>(sha256);
    if (!log.empty()) {
        // Only a log that exists and cannot be read stops the start; a missing one passes as
        // empty.
        if (const Status read = units->ReadLog(log); !read) return Read::Failure("--once: " + read.Reason());
    }
    return units;
}

std::string OnceCannotAsk(const std::string& database, const std::string& reason) {
    // A connection string can carry a password, so it is masked before it reaches a message.
    return "--once cannot ask the database (" + MaskPassword(Printable(database)) +
           ") which units were updated: " + reason;
}
