/*
 * Turns a Manifest into the JSON bytes that get signed, and reads such bytes back, refusing those
 * of another shape. ReadManifest works inwards from size to JSON, version, field types, field
 * count and the form of the values, and returns the first failure through Fault. ManifestBytes
 * checks nothing, so a value that ReadManifest would refuse is still written.
 */
#include "manifest.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "image_slot.h"

namespace {

// True for empty text and false for capitals, so the callers test the length beside it.
bool AllHex(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Result<Manifest> Fault(const std::string& why) { return Result<Manifest>::Failure("its manifest " + why); }

}  // namespace

std::string ReleaseNameFault(const std::string& name) {
    if (name.empty() || name.size() > kReleaseNameMax) return "a release's name is 1 to 64 characters";
    for (const char c : name) {
        // A UTF-8 byte above 0x7f fails whether char is signed (negative, below 0x20) or unsigned
        // (above 0x7e).
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\')
            return "a release's name is printable ASCII without quotes or backslashes";
    }
    return {};
}

std::vector<std::uint8_t> ManifestBytes(const Manifest& manifest) {
    const nlohmann::json json = {{"brivane_manifest", kManifestVersion},
                                 {"sha256", manifest.sha256},
                                 {"title", manifest.title},
                                 {"blocks", manifest.blocks},
                                 {"release", manifest.release},
                                 {"time", manifest.time},
                                 {"key", manifest.key}};
    // Invalid UTF-8 in a text becomes the replacement character; the default handler would throw
    // here.
    const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    return {text.begin(), text.end()};
}

Result<Manifest> ReadManifest(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > kSealManifestMax) return Fault("is empty or too long");
    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return Fault("is not JSON");
    if (!json.contains("brivane_manifest") || json["brivane_manifest"] != kManifestVersion)
        return Fault("is of another version");
    Manifest read;
    const std::pair<const char*, std::string*> texts[] = {{"sha256", &read.sha256},
                                                          {"title", &read.title},
                                                          {"release", &read.release},
                                                          {"time", &read.time},
                                                          {"key", &read.key}};
    for (const auto& [name, value] : texts) {
        const auto found = json.find(name);
        if (found == json.end() || !found->is_string()) return Fault(std::string("has no ") + name);
        *value = found->get<std::string>();
    }
    const auto blocks = json.find("blocks");
    // The unsigned test refuses negative numbers and fractions before the bound is compared, so
    // the value fits an int.
    if (blocks == json.end() || !blocks->is_number_unsigned() || *blocks > 4095) return Fault("has no blocks");
    read.blocks = blocks->get<int>();
    // Five texts plus the version and blocks make 7; since all 7 were found above, a larger size
    // means an unknown field.
    if (json.size() != std::size(texts) + 2) return Fault("has fields of no version");
    if (read.sha256.size() != 64 || !AllHex(read.sha256)) return Fault("has no SHA-256");
    if (read.key.size() != 16 || !AllHex(read.key)) return Fault("has no key id");
    if (!ReleaseNameFault(read.release).empty()) return Fault("names no release");
    // These count bytes, not letters: 120 bytes hold only 60 Cyrillic letters.
    if (read.title.size() > 120 || read.time.size() > 32) return Fault("is too long");
    return read;
}

std::string ManifestTimeNow() {
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    // What is left after whole days is the time of day: 79107 seconds give 21:58:27.
    const auto day = std::chrono::floor<std::chrono::days>(now);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss time(now - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}
