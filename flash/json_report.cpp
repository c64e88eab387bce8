/*
 * Writes the events of flashing jobs as JSON objects, one after another, through Object. Events
 * about a device start from Event, which fills in the shared keys, and then add their own. In a
 * station, AttemptEnded also passes each attempt that was not line noise to m_rework, and Summary
 * reads that list back, so it has to come after the attempts.
 */
#include <cmath>

#include "json_text.h"
#include "report_styles.h"

namespace report_styles {
namespace {

// One JSON object a line per event.
class JsonReport final : public FlashReport {
public:
    explicit JsonReport(std::FILE* out) : FlashReport(out) {}

    void Page(const std::string& url) override {
        JsonObject event;
        event["event"] = "page";
        event["url"] = url;
        Object(event);
    }
    void Waiting(const FlashJob& job) override { Object(Event("waiting", job)); }
    void Started(const FlashJob& job) override {
        JsonObject event = Event("started", job);
        event["blocks"] = job.BlockCount();
        Object(event);
    }
    void BlockError(const FlashJob& job, const std::string& line) override {
        JsonObject event = Event("block_error", job);
        event["block"] = job.BlocksAccepted();
        event["text"] = line;
        Object(event);
    }
    void AttemptEnded(const FlashJob& job, const DeviceAttempt& attempt) override;
    // Built without Event, so the line names the port alone, with no device number or unit, even
    // in a station.
    void PortLost(const FlashJob& job) override {
        JsonObject event;
        event["event"] = "port_lost";
        event["port"] = Printable(job.Port());
        Object(event);
    }
    void WantsUnit(const FlashJob& job) override { Object(Event("wants_unit", job)); }
    void Held(const FlashJob& job) override {
        JsonObject event = Event("held", job);
        // The stage key is there either way; null says that the gate has no stage to name.
        event["stage"] = job.Gate().HasStage() ? JsonObject(StageName(job.Gate().stage)) : JsonObject();
        event["reason"] = GateReason(job.Gate());
        Object(event);
    }
    void Scanned(const ScanNews& news) override;
    void Summary(const std::vector<const FlashJob*>& jobs) override;

private:
    // The line break ends the record, so JsonText must not put a raw one inside the object, or a
    // reader that splits by lines gets broken JSON.
    void Object(const JsonObject& object) { Write(JsonText(object) + "\n"); }
    void StationSummary(const std::vector<const FlashJob*>& jobs);
    UnitsToRework m_rework;
    // The event's name, its port, and in a station the device's number on it.
    JsonObject Event(const char* name, const FlashJob& job) const {
        JsonObject event;
        event["event"] = name;
        event["port"] = Printable(job.Port());
        if (Station()) event["device"] = job.Device();
        if (job.Unit()) event["unit"] = Printable(*job.Unit());
        return event;
    }
};

void JsonReport::AttemptEnded(const FlashJob& job, const DeviceAttempt& attempt) {
    // Noise is reported and left at once: it must not reach m_rework or be written as a finished
    // or failed device.
    if (attempt.Noise()) {
        Object(Event("line_noise", job));
        return;
    }
    if (Station()) m_rework.Ended(job);
    // The outcome is read from the job, not from the attempt, so the job must already hold this
    // attempt's result when the call comes.
    const bool success = job.Outcome() == UpdateOutcome::Success;
    JsonObject event = Event(success ? "finished" : "failed", job);
    if (!success) {
        event["outcome"] = OutcomeName(job.Outcome());
        event["exit_code"] = ExitCode(job);
    }
    event["blocks"] = job.BlocksAccepted();
    event["resends"] = job.Resends();
    if (success) {
        // Rounded to hundredths: 12.3456 becomes 1234.56, then 1235, then 12.35.
        event["seconds"] = std::round(job.Seconds() * 100) / 100;
    } else {
        event["message"] = OutcomeText(job);
    }
    Object(event);
}

void JsonReport::Scanned(const ScanNews& news) {
    // Indexed by the numeric value of news.kind, so the order must match ScanNews::Kind; a kind
    // added or moved there needs the same change here.
    static constexpr const char* kResults[] = {"armed", "chosen", "waits", "refused"};
    JsonObject event;
    event["event"] = "scan";
    event["result"] = kResults[static_cast<int>(news.kind)];
    if (!news.port.empty()) event["port"] = Printable(news.port);
    if (!news.unit.empty()) event["unit"] = Printable(news.unit);
    if (news.kind == ScanNews::Kind::Refused) event["reason"] = news.reason;
    if (!news.unsure.empty()) event["by_log_alone"] = news.unsure;
    event["waiting"] = news.waiting;
    Object(event);
}

void JsonReport::Summary(const std::vector<const FlashJob*>& jobs) {
    // The station's totals go out before the test of Records(), so a run without records still
    // gets its summary.
    if (Station()) StationSummary(jobs);
    // Where the run's records went, the run's last event.
    if (!Records()) return;
    JsonObject records;
    records["event"] = "records";
    records["records_kept"] = Records()->kept;
    if (Records()->lost > 0) records["records_lost"] = Records()->lost;
    if (!Records()->log.empty()) records["records_log"] = Printable(Records()->log);
    Object(records);
}

void JsonReport::StationSummary(const std::vector<const FlashJob*>& jobs) {
    const DeviceTotals totals = Totals(jobs);
    JsonObject summary;
    summary["event"] = "summary";
    summary["updated"] = totals.updated;
    summary["failed"] = totals.failed;
    // Set before the loop, so a station with no jobs gives an empty list and not a missing key.
    // The failures of a port likewise start as an empty object and take only outcomes counted at
    // least once.
    summary["ports"] = JsonObject::array();
    for (const FlashJob* job : jobs) {
        JsonObject port;
        port["port"] = Printable(job->Port());
        port["updated"] = job->Updated();
        port["failed"] = job->Failed();
        port["failures"] = JsonObject::object();
        for (const UpdateOutcome outcome : kDeviceFailures) {
            if (const int count = job->Count(outcome); count > 0) port["failures"][OutcomeName(outcome)] = count;
        }
        if (!job->RetiredFor().empty()) port["retired"] = Printable(job->RetiredFor());
        summary["ports"].push_back(port);
    }
    if (RecordsWaiting()) summary["records_waiting"] = *RecordsWaiting();
    if (!m_rework.Listed().empty()) {
        summary["rework"] = JsonObject::array();
        for (const auto& unit : m_rework.Listed()) {
            JsonObject listed;
            listed["unit"] = Printable(unit.unit);
            listed["outcome"] = OutcomeName(unit.outcome);
            listed["port"] = Printable(unit.port);
            summary["rework"].push_back(listed);
        }
        if (m_rework.Unlisted() > 0) summary["rework_unlisted"] = m_rework.Unlisted();
    }
    Object(summary);
}

}  // namespace

std::unique_ptr<FlashReport> MakeJsonReport(std::FILE* out) { return std::make_unique<JsonReport>(out); }

}  // namespace report_styles
