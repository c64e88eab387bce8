#include "release_table.h"

#include <cctype>

namespace {

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

ReleaseRow RowOf(const SqlRow& row) {
    ReleaseRow release;
    release.sha256 = Lower(row.Text(1).value_or(""));
    release.name = row.Text(2).value_or("");
    release.title = row.Text(3).value_or("");
    const std::string stage = row.Text(4).value_or("");
    if (const auto named = StageNamed(stage)) {
        release.stage = *named;
    } else {
        row.Fail("the release " + release.sha256 + " has no stage this program knows: " + stage);
    }
    release.setAt = row.Time(5).value_or(std::chrono::system_clock::time_point{});
    release.setBy = row.Text(6).value_or("");
    release.note = row.Text(7).value_or("");
    return release;
}

}  // namespace

std::optional<ReleaseStage> StageNamed(std::string_view name) {
    const auto stage = StageFromName(name);
    if (stage == ReleaseStage::Unlisted) return std::nullopt;
    return stage;
}

std::string ReleaseTableDefinition() {
    std::string sql = std::string("CREATE TABLE ") + kReleaseTable +
                      " (sha256 CHAR(64) NOT NULL PRIMARY KEY, release_name VARCHAR(64), title VARCHAR(255) NOT NULL, "
                      "stage VARCHAR(16) NOT NULL CHECK (stage IN (";
    for (const ReleaseStage stage : kReleaseStages) {
        if (stage != kReleaseStages[0]) sql += ", ";
        sql += '\'';
        sql += StageName(stage);
        sql += '\'';
    }
    sql += ")), set_at TIMESTAMP NOT NULL, set_by VARCHAR(255) NOT NULL, note VARCHAR(255))";
    return sql;
}

Status EnsureReleaseTable(OdbcStore& store) {
    const auto looked = store.Run({std::string("SELECT sha256 FROM ") + kReleaseTable + " WHERE 1 = 0", {}});
    if (looked || looked.Code() != kNoSuchTable) return looked ? Status(Done{}) : Failed(looked.Reason());
    const auto made = store.Run({ReleaseTableDefinition(), {}});
    if (made) return Done{};
    // Another maker's CREATE came first.
    const auto again = store.Run({std::string("SELECT sha256 FROM ") + kReleaseTable + " WHERE 1 = 0", {}});
    return again ? Status(Done{})
                 : Failed("cannot make the table " + std::string(kReleaseTable) + ": " + made.Reason());
}

Status PutRelease(OdbcStore& store, const ReleaseRow& row) {
    const auto value = [](const std::string& text) { return text.empty() ? std::string("NULL") : std::string("?"); };
    const auto stamp = [&](SqlStatement& statement) {
        statement.values.insert(statement.values.end(), {std::string(StageName(row.stage)), row.setAt, row.setBy});
        if (!row.note.empty()) statement.values.emplace_back(row.note);
    };
    // UPDATE, then INSERT where there was no row: the same in every database.
    // A second setter's INSERT in between breaks the key, and the UPDATE is
    // tried again. A bare SHA-256 keeps the title and name a row has.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SqlStatement update{std::string("UPDATE ") + kReleaseTable + " SET ", {}};
        if (!row.title.empty()) {
            update.sql += "release_name = " + value(row.name) + ", title = ?, ";
            if (!row.name.empty()) update.values.emplace_back(row.name);
            update.values.emplace_back(row.title);
        }
        update.sql += "stage = ?, set_at = ?, set_by = ?, note = " + value(row.note) + " WHERE sha256 = ?";
        stamp(update);
        update.values.emplace_back(row.sha256);
        const auto updated = store.Run(update);
        if (!updated) return Failed(updated.Reason());
        if (*updated > 0) return Done{};
        SqlStatement insert{std::string("INSERT INTO ") + kReleaseTable +
                                " (sha256, release_name, title, stage, set_at, set_by, note) VALUES (?, " +
                                value(row.name) + ", ?, ?, ?, ?, " + value(row.note) + ")",
                            {row.sha256}};
        if (!row.name.empty()) insert.values.emplace_back(row.name);
        insert.values.emplace_back(row.title);
        stamp(insert);
        const auto inserted = store.Run(insert);
        if (inserted) return Done{};
        if (attempt == 1) return Failed(inserted.Reason());
    }
    return Done{};
}

Result<std::vector<ReleaseRow>> ReadReleases(OdbcStore& store, std::chrono::seconds answerWithin) {
    using Rows = Result<std::vector<ReleaseRow>>;
    std::vector<ReleaseRow> rows;
    const Status read =
        store.Query({std::string("SELECT sha256, release_name, title, stage, set_at, set_by, note FROM ") +
                         kReleaseTable + " ORDER BY set_at, sha256",
                     {},
                     answerWithin},
                    [&](const SqlRow& row) { rows.push_back(RowOf(row)); });
    if (!read && read.Code() == kNoSuchTable) return rows;
    if (!read) return Rows::Failure(read.Reason());
    return rows;
}

Result<std::optional<ReleaseStage>> ReadReleaseStage(OdbcStore& store, const std::string& sha256,
                                                     std::chrono::seconds answerWithin) {
    using Stage = Result<std::optional<ReleaseStage>>;
    std::optional<ReleaseStage> stage;
    const Status read = store.Query(
        {std::string("SELECT stage FROM ") + kReleaseTable + " WHERE sha256 = ?", {Lower(sha256)}, answerWithin},
        [&](const SqlRow& row) {
            const std::string text = row.Text(1).value_or("");
            stage = StageNamed(text);
            if (!stage) row.Fail("the release " + Lower(sha256) + " has no stage this program knows: " + text);
        });
    if (!read && read.Code() == kNoSuchTable) return std::optional<ReleaseStage>();
    if (!read) return Stage::Failure(read.Reason());
    return stage;
}

Result<std::optional<ReleaseStage>> ReadReleaseStage(const std::string& connection, const std::string& sha256,
                                                     std::chrono::seconds answerWithin) {
    OdbcStore store(connection, TableUse::Read);
    if (const Status connected = store.Connect(); !connected)
        return Result<std::optional<ReleaseStage>>::Failure(connected.Reason());
    return ReadReleaseStage(store, sha256, answerWithin);
}
