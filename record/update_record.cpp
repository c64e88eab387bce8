#include "update_record.h"

#include <cstdio>

#include "json_text.h"
#include "text.h"

std::string IsoUtc(std::chrono::system_clock::time_point when) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
    const auto day = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{std::chrono::duration_cast<std::chrono::milliseconds>(when - day)};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()), static_cast<int>(((ms % 1000) + 1000) % 1000));
    return text;
}

std::string RecordJson(const UpdateRecord& r) {
    JsonObject record;
    record["start"] = IsoUtc(r.start);
    record["end"] = IsoUtc(r.end);
    record["port"] = Printable(r.port);
    if (!r.adapterSerial.empty()) record["adapter_serial"] = r.adapterSerial;
    record["image"] = Printable(r.imageTitle);
    record["blocks"] = r.blocks;
    record["sha256"] = r.sha256;
    record["outcome"] = OutcomeName(r.outcome);
    record["exit_code"] = r.exitCode;
    record["blocks_accepted"] = r.blocksAccepted;
    record["resends"] = r.resends;
    record["errors"] = r.errors;
    return JsonText(record) + "\n";
}
