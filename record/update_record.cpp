#include "update_record.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <tuple>

#include "exit_code.h"
#include "json_text.h"
#include "sha256.h"
#include "text.h"

namespace {

// 16 bytes as a UUID text, with the version nibble and RFC 4122's variant bits set.
std::string UuidText(std::array<std::uint8_t, 16> bytes, unsigned version) {
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | (version << 4));
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    std::string text;
    static constexpr char kHex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0f];
    }
    return text;
}

// A record without an id (written before ids existed) is named by its bytes.
std::string IdFromLine(const std::string& line) {
    const std::string digest = Sha256Hex({reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(std::stoi(digest.substr(2 * i, 2), nullptr, 16));
    return UuidText(bytes, 5);
}

// A whole number that fits an int; anything else is no record (a float such as
// 1e19 would not convert).
int Whole(const nlohmann::json& json, const char* key) {
    const auto& value = json.at(key);
    if (!value.is_number_integer())
        throw nlohmann::json::type_error::create(302, std::string(key) + " is not a whole number", &value);
    const auto number = value.get<long long>();
    if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        throw nlohmann::json::type_error::create(302, std::string(key) + " is out of range", &value);
    return static_cast<int>(number);
}

// The texts a record keeps, each against what the table holds of it.
Status FitsTable(const UpdateRecord& r) {
    const std::pair<const char*, const std::string*> texts[] = {
        {"station", &r.station},
        {"program", &r.program},
        {"port", &r.port},
        {"image", &r.imageTitle},
        {"adapter_serial", &r.adapterSerial},
    };
    if (const Status id = FitsRecord("id", r.id, kRecordIdLimit); !id) return id;
    for (const auto& [what, value] : texts) {
        if (const Status fits = FitsRecord(what, *value); !fits) return fits;
    }
    if (const Status sha = FitsRecord("sha256", r.sha256, 64); !sha) return sha;
    const std::tuple<const char*, const std::optional<std::string>*, std::size_t> named[] = {
        {"unit", &r.unit, kRecordUnitLimit},
        {"release", &r.release, kRecordReleaseLimit},
        {"signer", &r.signer, kRecordSignerLimit},
    };
    for (const auto& [what, value, limit] : named) {
        if (!*value) continue;
        if (const Status fits = FitsRecord(what, **value, limit); !fits) return fits;
    }
    // A key's id is always 16 hex digits, which its CHAR column keeps unpadded.
    if (r.signer && (r.signer->size() != kRecordSignerLimit ||
                     r.signer->find_first_not_of("0123456789abcdefABCDEF") != std::string::npos))
        return Failed("signer is not a key's id of 16 hex digits: " + Printable(r.signer->substr(0, 64)));
    if (!(r.durationSeconds >= 0 && r.durationSeconds <= kLongestDurationSeconds))
        return Failed("duration_s is out of range: " + std::to_string(r.durationSeconds));
    return Done{};
}

}  // namespace

Status FitsRecord(const std::string& what, const std::string& value, std::size_t limit) {
    // A driver cuts a text at its NUL, and PostgreSQL holds none.
    if (value.find('\0') != std::string::npos)
        return Failed(what + " holds a NUL character, which the table cannot keep");
    const std::size_t length = FromUtf8(value).size();
    if (length <= limit) return Done{};
    return Failed(what + " is " + std::to_string(length) + " characters long; at most " + std::to_string(limit) +
                  " are kept");
}

UpdateOutcome OutcomeNamed(const std::string& name) {
    for (const UpdateOutcome outcome : kEndedOutcomes) {
        if (name == OutcomeName(outcome)) return outcome;
    }
    return UpdateOutcome::Pending;
}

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

Result<std::chrono::system_clock::time_point> ParseIsoUtc(const std::string& text) {
    using Time = std::chrono::system_clock::time_point;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%*1[T ]%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6)
        return Result<Time>::Failure("not a time: " + Printable(text));
    const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60 || hour < 0 || minute < 0 || second < 0)
        return Result<Time>::Failure("not a time: " + Printable(text));
    // Outside what the clock holds, a time would wrap round to another.
    const std::chrono::sys_days days{date};
    if (days < std::chrono::ceil<std::chrono::days>(Time::min()) + std::chrono::days(1) ||
        days > std::chrono::floor<std::chrono::days>(Time::max()) - std::chrono::days(1))
        return Result<Time>::Failure("a time out of range: " + Printable(text));
    Time when = days + std::chrono::hours(hour) + std::chrono::minutes(minute) + std::chrono::seconds(second);
    // Milliseconds, when there is a fraction; more digits are cut, not rounded.
    std::size_t at = static_cast<std::size_t>(consumed);
    if (at < text.size() && text[at] == '.') {
        int scale = 100;
        for (++at; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, scale /= 10)
            when += std::chrono::milliseconds((text[at] - '0') * scale);
    }
    // UTC only: another offset is not read as if it were.
    if (at < text.size() && text[at] == 'Z') ++at;
    if (at != text.size()) return Result<Time>::Failure("not a UTC time: " + Printable(text));
    return when;
}

std::string NewRecordId() {
    std::random_device source;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const auto word = static_cast<std::uint32_t>(source());
        for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    return UuidText(bytes, 4);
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
    record["id"] = r.id;
    record["station"] = Printable(r.station);
    record["program"] = r.program;
    // Milliseconds are what the clock gives; more digits would only be noise.
    record["duration_s"] = std::round(r.durationSeconds * 1000) / 1000;
    const auto nullable = [](const std::optional<std::string>& text) {
        return text ? nlohmann::ordered_json(Printable(*text)) : nlohmann::ordered_json(nullptr);
    };
    record["unit"] = nullable(r.unit);
    record["release"] = nullable(r.release);
    record["signer"] = nullable(r.signer);
    return JsonText(record) + "\n";
}

Result<UpdateRecord> ParseRecord(const std::string& line) {
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return Result<UpdateRecord>::Failure("not a JSON object");
    UpdateRecord r;
    try {
        const auto start = ParseIsoUtc(json.at("start").get<std::string>());
        const auto end = ParseIsoUtc(json.at("end").get<std::string>());
        if (!start || !end) return Result<UpdateRecord>::Failure(start ? end.Reason() : start.Reason());
        r.start = *start;
        r.end = *end;
        r.port = json.at("port").get<std::string>();
        r.adapterSerial = json.value("adapter_serial", std::string());
        r.imageTitle = json.at("image").get<std::string>();
        r.blocks = Whole(json, "blocks");
        r.sha256 = json.at("sha256").get<std::string>();
        r.outcome = OutcomeNamed(json.at("outcome").get<std::string>());
        if (r.outcome == UpdateOutcome::Pending)
            return Result<UpdateRecord>::Failure("unknown outcome " + json.at("outcome").dump());
        r.exitCode = Whole(json, "exit_code");
        r.blocksAccepted = Whole(json, "blocks_accepted");
        r.resends = Whole(json, "resends");
        r.errors = json.at("errors").get<std::vector<std::string>>();
        r.id = json.value("id", std::string());
        r.station = json.value("station", std::string());
        r.program = json.value("program", std::string());
        const auto whole = std::chrono::duration<double>(r.end - r.start).count();
        r.durationSeconds = json.contains("duration_s") ? json.at("duration_s").get<double>() : whole;
        for (const auto& [key, value] : {std::pair{"unit", &r.unit}, {"release", &r.release}, {"signer", &r.signer}}) {
            if (json.contains(key) && !json.at(key).is_null()) *value = json.at(key).get<std::string>();
        }
    } catch (const nlohmann::json::exception& e) {
        // Names the key and what was wrong with it; never the line's bytes.
        return Result<UpdateRecord>::Failure(e.what());
    }
    if (r.id.empty()) r.id = IdFromLine(line.substr(0, line.find_last_not_of("\r\n") + 1));
    if (const Status fits = FitsTable(r); !fits)
        return Result<UpdateRecord>::Failure("record " + Printable(r.id.substr(0, 64)) + ": " + fits.Reason());
    return r;
}

UpdateRecord RecordOf(const DeviceAttempt& attempt, const RecordSubject& subject) {
    UpdateRecord record;
    record.id = NewRecordId();
    record.start = attempt.Started();
    record.end = attempt.EndedAt();
    record.port = subject.port;
    record.adapterSerial = subject.adapterSerial;
    record.imageTitle = subject.imageTitle;
    record.blocks = subject.blocks;
    record.sha256 = subject.sha256;
    record.station = subject.station;
    record.program = subject.program;
    record.outcome = attempt.Outcome();
    record.exitCode = ExitCode(attempt.Outcome(), attempt.Signal());
    record.blocksAccepted = attempt.BlocksAccepted();
    record.resends = attempt.Resends();
    record.errors = attempt.ErrorLines();
    record.durationSeconds = attempt.RecordedSeconds();
    record.unit = attempt.Unit();
    record.release = subject.release.name;
    record.signer = subject.release.signer;
    return record;
}
