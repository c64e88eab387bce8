#include "line_json.h"

#include "json_text.h"
#include "text.h"
#include "update_record.h"

namespace {

// A share as the CSV report gives it: cut, not rounded, to 4 places.
JsonObject Share(int part, int whole) {
    if (whole <= 0) return JsonObject();
    return static_cast<double>(static_cast<long long>(part) * 10000 / whole) / 10000;
}

JsonObject AlarmObject(const Alarm& alarm) {
    return {{"station", Printable(alarm.station)},
            {"kind", AlarmName(alarm.kind)},
            {"since", IsoUtc(alarm.since)},
            {"reason", alarm.reason}};
}

JsonObject Station(const StationView& tile, TimePoint now) {
    const StationFigures& figures = tile.figures;
    JsonObject object;
    object["station"] = Printable(figures.station);
    object["updated"] = figures.updated;
    object["failed"] = figures.Failed();
    object["first_pass_yield"] = Share(figures.updated, figures.attempts);
    object["median_s"] = figures.medianSeconds ? JsonObject(*figures.medianSeconds) : JsonObject();
    object["images"] = JsonObject::array();
    for (const auto& image : figures.images)
        object["images"].push_back(
            {{"title", Printable(image.title)}, {"sha256", image.sha256.substr(0, 12)}, {"records", image.records}});
    const LastRecord& last = figures.last;
    object["last"] = {{"start", IsoUtc(last.start)},
                      {"port", Printable(last.port)},
                      {"outcome", OutcomeName(last.outcome)},
                      {"unit", last.unit ? JsonObject(Printable(*last.unit)) : JsonObject()},
                      {"release", last.release ? JsonObject(Printable(*last.release)) : JsonObject()},
                      {"ago_s", std::chrono::duration_cast<std::chrono::seconds>(now - last.start).count()}};
    object["idle"] = tile.idle;
    // Only where there is one: a line whose clocks agree reads as it always did.
    if (figures.future > 0) object["future"] = figures.future;
    object["alarms"] = JsonObject::array();
    for (const auto& alarm : tile.alarms) object["alarms"].push_back(AlarmObject(alarm));
    return object;
}

}  // namespace

std::string LineJson(const LineView& view) {
    JsonObject object;
    object["since"] = IsoUtc(view.since);
    object["now"] = IsoUtc(view.now);
    object["source"] = {{"ok", !view.unreadable},
                        {"reason", view.unreadable ? Printable(*view.unreadable) : std::string()}};
    object["updated"] = view.updated;
    object["failed"] = view.Failed();
    object["first_pass_yield"] = Share(view.updated, view.attempts);
    if (view.units.records > 0) {
        object["units"] = {{"attempted", view.units.attempted},
                           {"updated", view.units.updated},
                           {"updated_first", view.units.updatedFirst}};
    } else {
        object["units"] = JsonObject();
    }
    object["image"] = view.lineImage.substr(0, 12);
    object["alarms"] = JsonObject::array();
    for (const auto& alarm : view.alarms) object["alarms"].push_back(AlarmObject(alarm));
    object["stations"] = JsonObject::array();
    for (const auto& tile : view.stations) object["stations"].push_back(Station(tile, view.now));
    object["per_hour"] = JsonObject::array();
    for (const auto& hour : view.perHour)
        object["per_hour"].push_back(
            {{"hour", IsoUtc(hour.hour)}, {"updated", hour.figures.updated}, {"units", hour.figures.units}});
    return JsonText(object);
}
