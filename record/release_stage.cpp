#include "release_stage.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "console.h"
#include "odbc_values.h"
#include "update_record.h"

namespace {

constexpr SQLULEN kLoginSeconds = 5;
constexpr SQLULEN kStatementSeconds = 10;

// The handles of one reading, freed in the order ODBC wants.
struct Reading {
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    SQLHSTMT statement = SQL_NULL_HSTMT;
    bool connected = false;
    ~Reading() {
        if (statement != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, statement);
        if (connected) SQLDisconnect(connection);
        if (connection != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, connection);
        if (environment != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, environment);
    }
    Status Connect(const std::string& text) {
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment)))
            return Failed("cannot start ODBC");
        SQLSetEnvAttr(environment, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment, &connection)))
            return Failed(Diagnosis(SQL_HANDLE_ENV, environment));
        SQLSetConnectAttr(connection, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(kLoginSeconds), 0);
        SQLSetConnectAttr(connection, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(kStatementSeconds), 0);
        std::u16string wide = Wide(text);
        // Never a dialog: the station has nobody to answer one.
        if (!SQL_SUCCEEDED(SQLDriverConnectW(connection, nullptr, WideArgument(wide),
                                             static_cast<SQLSMALLINT>(wide.size()), nullptr, 0, nullptr,
                                             SQL_DRIVER_NOPROMPT)))
            return Failed(Diagnosis(SQL_HANDLE_DBC, connection));
        connected = true;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement)))
            return Failed(Diagnosis(SQL_HANDLE_DBC, connection));
        SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(kStatementSeconds), 0);
        return Done{};
    }
};

}  // namespace

Result<ReleaseStage> ReadReleaseStage(const std::string& connection, const std::string& sha256) {
    using Answer = Result<ReleaseStage>;
    Reading reading;
    if (const Status connected = reading.Connect(connection); !connected) return Answer::Failure(connected.Reason());
    std::u16string key = Wide(sha256);
    SQLLEN size = static_cast<SQLLEN>(key.size() * sizeof(SQLWCHAR));
    std::u16string sql = Wide(std::string("SELECT stage FROM ") + kReleaseTable + " WHERE sha256 = ?");
    if (!SQL_SUCCEEDED(SQLBindParameter(reading.statement, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 64, 0,
                                        WideArgument(key), size, &size)))
        return Answer::Failure(Diagnosis(SQL_HANDLE_STMT, reading.statement));
    if (!SQL_SUCCEEDED(SQLExecDirectW(reading.statement, WideArgument(sql), SQL_NTS))) {
        std::string state;
        const std::string reason = Diagnosis(SQL_HANDLE_STMT, reading.statement, &state);
        // No table yet: no release has a stage, so neither has this one.
        if (state == "42P01" || state == "42S02") return ReleaseStage::Unlisted;
        return Answer::Failure(reason);
    }
    const SQLRETURN fetched = SQLFetch(reading.statement);
    if (fetched == SQL_NO_DATA) return ReleaseStage::Unlisted;
    if (!SQL_SUCCEEDED(fetched)) return Answer::Failure(Diagnosis(SQL_HANDLE_STMT, reading.statement));
    const auto text = NullableText(reading.statement, 1);
    if (!text) return Answer::Failure(text.Reason());
    // A stage this release does not know allows nothing.
    return StageFromName(text->value_or(std::string())).value_or(ReleaseStage::Unlisted);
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
