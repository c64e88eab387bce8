#include "release_rule.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "console.h"
#include "release_table.h"
#include "update_record.h"

Result<ReleaseStage> ReadImageStage(const std::string& connection, const std::string& sha256) {
    const auto stage = ReadReleaseStage(connection, sha256);
    if (!stage) return Result<ReleaseStage>::Failure(stage.Reason());
    return stage->value_or(ReleaseStage::Unlisted);
}

std::string KeptRulePath(const std::string& logPath) { return logPath + ".rule"; }

Status KeepRule(const std::string& logPath, const std::string& sha256, const ReleaseRule& rule) {
    const nlohmann::json kept = {
        {"sha256", sha256}, {"stage", StageName(rule.stage)}, {"read_at", IsoUtc(rule.readAt)}};
    const std::string text = kept.dump() + "\n";
    // Rewritten every 30 s: a crash may cost the last one, never a torn file.
    return WriteFileWhole(KeptRulePath(logPath), std::vector<std::uint8_t>(text.begin(), text.end()), false);
}

std::optional<ReleaseRule> ReadKeptRule(const std::string& logPath, const std::string& sha256) {
    const auto bytes = ReadRegularFile(KeptRulePath(logPath), 4096);
    if (!bytes) return std::nullopt;
    const auto kept = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    if (!kept.is_object()) return std::nullopt;
    const auto text = [&kept](const char* key) {
        const auto it = kept.find(key);
        return it != kept.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const auto stage = StageFromName(text("stage"));
    const auto readAt = ParseIsoUtc(text("read_at"));
    if (text("sha256") != sha256 || !stage || !readAt) return std::nullopt;
    return ReleaseRule{*stage, *readAt};
}
