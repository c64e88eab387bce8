#include "record_table.h"

#include "attempt_rule.h"
#include "error_line_cap.h"
#include "json_text.h"
#include "text.h"

std::string RecordTableDefinition() {
    // "start" and "end" are words of SQL, so the times are started_at and ended_at.
    std::string sql = "CREATE TABLE ";
    sql += kRecordTable;
    sql +=
        " (id CHAR(36) NOT NULL PRIMARY KEY, station VARCHAR(255) NOT NULL, program VARCHAR(255) NOT NULL, "
        "port VARCHAR(255) NOT NULL, adapter_serial VARCHAR(255), image VARCHAR(255) NOT NULL, "
        "blocks INTEGER NOT NULL, sha256 CHAR(64) NOT NULL, outcome VARCHAR(32) NOT NULL, "
        "exit_code INTEGER NOT NULL, blocks_accepted INTEGER NOT NULL, resends INTEGER NOT NULL, errors VARCHAR(";
    sql += std::to_string(kErrorsColumn);
    sql +=
        ") NOT NULL, started_at TIMESTAMP NOT NULL, ended_at TIMESTAMP NOT NULL, "
        "duration_s DOUBLE PRECISION NOT NULL";
    for (const AddedColumn& column : kAddedColumns) {
        sql += ", ";
        sql += column.definition;
    }
    sql += ")";
    return sql;
}

std::string LatestAttemptOfEachUnit() {
    // Plain SQL any database of the table answers; inside, the unqualified
    // names of the rule are the later row's, the table's own name the row's.
    const std::string row = kRecordTable;
    return "unit IS NOT NULL AND " + IsDeviceAttemptSql() + " AND NOT EXISTS (SELECT 1 FROM " + row +
           " AS later WHERE later.unit = " + row + ".unit AND " + IsDeviceAttemptSql() + " AND (later.started_at > " +
           row + ".started_at OR (later.started_at = " + row + ".started_at AND later.id > " + row + ".id)))";
}

std::string AddColumnStatement(const AddedColumn& column) {
    return std::string("ALTER TABLE ") + kRecordTable + " ADD " + column.definition;
}

std::string AddUnitColumnStatement() { return AddColumnStatement(kAddedColumns[0]); }

std::string ErrorsColumn(const std::vector<std::string>& errors) {
    JsonObject all = nlohmann::ordered_json::array();
    for (const auto& line : errors) all.push_back(line);
    std::string text = JsonText(all);
    // Lines from the end until the rest fits with the line that counts them.
    for (std::size_t kept = errors.size(); FromUtf8(text).size() > kErrorsColumn && kept > 0;) {
        --kept;
        JsonObject cut = nlohmann::ordered_json::array();
        for (std::size_t i = 0; i < kept; ++i) cut.push_back(errors[i]);
        cut.push_back(ErrorLineCap::LastLine(static_cast<long long>(errors.size() - kept)));
        text = JsonText(cut);
    }
    return text;
}
