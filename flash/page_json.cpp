/*
 * Renders the station's snapshot, or one tile of it, as JSON text. Port gathers a tile's fields
 * and asks PortStateName, PortTitle, PortReason and PortCall for the words; each tests the tile's
 * flags in its own order, so a change to what a flag means has to be followed through all four.
 * StateJson joins the header, totals and ports, while PortJson and TotalsJson give the same pieces
 * alone.
 */
#include "page_json.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "json_text.h"
#include "station_texts.h"
#include "text.h"

namespace {

std::string Utc(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm utc{};
#ifdef _WIN32
    // The two platforms take the same arguments in opposite order: the result first on Windows,
    // the time first elsewhere.
    gmtime_s(&utc, &seconds);
#else
    gmtime_r(&seconds, &utc);
#endif
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

bool IsFailure(UpdateOutcome outcome) { return outcome != UpdateOutcome::Pending && outcome != UpdateOutcome::Success; }

// "0:19", "1:02:03": the time left as a clock reads it.
std::string ClockText(double seconds) {
    // Rounded before the form is chosen, so 3599.6 becomes 3600 and reads 1:00:00, not 60:00. The
    // upper bound is 99:59:59, which keeps the hours to two digits; a negative time reads 0:00.
    const long long whole = std::llround(std::max(0.0, std::min(seconds, 359999.0)));
    const auto two = [](long long n) {
        std::string text = n < 10 ? "0" : "";
        text += std::to_string(n);
        return text;
    };
    if (whole < 3600) return std::to_string(whole / 60) + ":" + two(whole % 60);
    return std::to_string(whole / 3600) + ":" + two(whole / 60 % 60) + ":" + two(whole % 60);
}

// A waiting count that is not set leaves its key out, which is not the same as zero.
JsonObject Totals(const PageSnapshot& state) {
    JsonObject totals;
    totals["updated"] = state.updated;
    totals["failed"] = state.failed;
    totals["uptime_s"] = std::floor(state.uptimeSeconds);
    if (state.recordsWaiting) totals["records_waiting"] = *state.recordsWaiting;
    if (state.scanWaiting) totals["scan_waiting"] = *state.scanWaiting;
    return totals;
}

// A value that does not apply is sent as null with its key kept. The stage differs: its key is
// missing while the port is not held, and null when it is held with no stage read.
JsonObject Port(std::size_t index, const PagePort& port) {
    JsonObject object;
    object["index"] = index;
    object["port"] = Printable(port.port);
    object["state"] = PortStateName(port);
    object["title"] = PortTitle(port);
    object["reason"] = PortReason(port);
    object["device"] = port.device;
    object["blocks_accepted"] = port.blocksAccepted;
    object["blocks"] = port.blocks;
    object["updated"] = port.updated;
    object["failed"] = port.failed;
    object["failures"] = JsonObject::object();
    for (const auto& [name, count] : port.failures) object["failures"][name] = count;
    object["counts"] = ToUtf8(StationCounts(port.updated, port.failed));
    object["outcome"] = port.outcome == UpdateOutcome::Pending ? JsonObject() : JsonObject(OutcomeName(port.outcome));
    object["error"] = port.errorLine;
    object["line_noise"] = port.lineNoise;
    // As the records name it: a serial is checked before it arms a port, but a page never shows bytes raw.
    object["unit"] = port.unit ? JsonObject(Printable(*port.unit)) : JsonObject();
    object["next_unit"] = port.nextUnit ? JsonObject(Printable(*port.nextUnit)) : JsonObject();
    object["call"] = PortCall(port);
    object["percent"] = port.sending ? JsonObject(PortPercent(port)) : JsonObject();
    object["seconds_left"] =
        port.sending && port.secondsLeft ? JsonObject(std::llround(*port.secondsLeft)) : JsonObject();
    object["failed_in_row"] = port.failedInRow;
    if (!port.held.empty()) object["stage"] = port.heldStage.empty() ? JsonObject() : JsonObject(port.heldStage);
    return object;
}

}  // namespace

// The order decides when flags overlap: a port that wants a scan after a success has both scan and
// the Success outcome, and is named scan here, while PortTitle still shows the outcome.
const char* PortStateName(const PagePort& port) {
    if (port.closed) return "closed";
    if (port.lost) return "lost";
    if (port.sending) return "sending";
    if (!port.held.empty()) return "held";
    if (port.scan) return "scan";
    if (port.outcome == UpdateOutcome::Success) return "success";
    if (IsFailure(port.outcome)) return "failed";
    return "waiting";
}

int PortPercent(const PagePort& port) {
    // Guards the division below. With 199 of 200 blocks, 19900 / 200 gives 99; the product is
    // taken in long long so that large block counts cannot overflow int.
    if (port.blocks <= 0) return 0;
    // Cut, not rounded: 100 % only once every block is taken.
    return static_cast<int>(std::clamp(100LL * port.blocksAccepted / port.blocks, 0LL, 100LL));
}

std::string PortTitle(const PagePort& port) {
    if (port.closed) return port.portError.empty() ? "Порт закрыт" : "Порт не открыт";
    if (port.lost) return "Порт пропал";
    if (!port.held.empty() && !port.sending) return "Новые приборы не принимаются";
    if (port.sending) {
        std::string title = "Обновление: ";
        title += std::to_string(PortPercent(port));
        return title + " %";
    }
    // The outcome is the big word; the call for the next unit is smaller (PortCall).
    if (port.outcome == UpdateOutcome::Success) return "Обновлено";
    if (IsFailure(port.outcome)) return "Сбой";
    if (port.scan) return "Сканируйте номер";
    return "Ждёт прибор";
}

std::string PortReason(const PagePort& port) {
    if (port.closed && !port.portError.empty()) return Printable(port.portError);
    if (port.sending) {
        // The block under way is the one after those accepted: 0 of 40 reads as block 1, and 40 of
        // 40 stays at 40 instead of 41. The inner max keeps it at 1 when blocks is zero.
        const int block = std::min(port.blocksAccepted + 1, std::max(port.blocks, 1));
        std::string reason = "блок ";
        reason += std::to_string(block) + " из " + std::to_string(port.blocks);
        if (port.secondsLeft) reason += " · осталось " + ClockText(*port.secondsLeft);
        return reason;
    }
    // Tested after sending, so a device already being updated still shows its progress, and before
    // the outcome, so the reason for the hold replaces the last result.
    if (!port.held.empty()) return port.held;
    if (port.outcome == UpdateOutcome::Success) return ToUtf8(kOutcomeSuccess);
    if (IsFailure(port.outcome)) return ToUtf8(FailureLine(port.blocksAccepted, port.blocks));
    if (port.lineNoise) return ToUtf8(kLineNoise);
    return {};
}

// While the outcome is pending, PortTitle's big word already asks for the scan or the device. Once
// an outcome takes that place, the call moves here.
std::string PortCall(const PagePort& port) {
    // A held port calls for nothing: no new device starts.
    if (port.closed || port.lost || port.sending || port.outcome == UpdateOutcome::Pending || !port.held.empty())
        return {};
    if (port.scan) return "Сканируйте номер";
    if (!port.nextUnit) return {};
    std::string call = "Ждёт прибор № ";
    return call + Printable(*port.nextUnit);
}

std::string PortJson(std::size_t index, const PagePort& port) { return JsonText(Port(index, port)); }

std::string StateJson(const PageSnapshot& state) {
    JsonObject object;
    // As the records name it: --station-name may hold anything.
    object["station"] = Printable(state.header.station);
    object["image"] = {{"title", Printable(state.header.imageTitle)},
                       {"blocks", state.header.blocks},
                       {"sha256", state.header.sha256},
                       {"release", state.header.release},
                       {"source", Printable(state.header.imageSource)}};
    object["started"] = Utc(state.header.started);
    object["count"] = state.header.count > 0 ? JsonObject(state.header.count) : JsonObject();
    // Kept in a named variable because it has to live as long as the loop over its items. The
    // totals land at the top level, not under a key of their own.
    const JsonObject totals = Totals(state);
    for (const auto& [key, value] : totals.items()) object[key] = value;
    object["ports"] = JsonObject::array();
    for (std::size_t i = 0; i < state.ports.size(); ++i) object["ports"].push_back(Port(i, state.ports[i]));
    return JsonText(object);
}

std::string TotalsJson(const PageSnapshot& state) { return JsonText(Totals(state)); }
