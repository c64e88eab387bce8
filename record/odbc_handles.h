#pragma once
// One OdbcStore connection's ODBC handles and the table's columns as its
// statements name them. Only the store's sources include this.

#include "odbc_store.h"
#include "odbc_values.h"

// How long any statement may take to answer: a server that accepts and never
// answers costs the sender this, never an update.
constexpr SQLULEN kStatementSeconds = 10;

// The columns the table's first release made, and every column read, in the
// order RowRecord takes them.
constexpr char kFirstColumns[] =
    "id, station, program, port, adapter_serial, image, blocks, sha256, outcome, exit_code, "
    "blocks_accepted, resends, errors, started_at, ended_at, duration_s";
inline const std::string kColumns = std::string(kFirstColumns) + ", unit, release_name, signer";

struct OdbcStore::Handles {
    SQLHENV environment = SQL_NULL_HENV;
    SQLHDBC connection = SQL_NULL_HDBC;
    SQLHSTMT insert = SQL_NULL_HSTMT;  // prepared once a connection
    ~Handles() {
        if (insert != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, insert);
        if (connection != SQL_NULL_HDBC) {
            SQLDisconnect(connection);
            SQLFreeHandle(SQL_HANDLE_DBC, connection);
        }
        if (environment != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, environment);
    }
    // A statement that gives up after `seconds`.
    Result<SQLHSTMT> Statement(SQLULEN seconds = kStatementSeconds) const {
        SQLHSTMT statement = SQL_NULL_HSTMT;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection, &statement)))
            return Result<SQLHSTMT>::Failure(Diagnosis(SQL_HANDLE_DBC, connection));
        SQLSetStmtAttr(statement, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(seconds), 0);
        return statement;
    }
    // Runs one statement that returns no rows.
    Status Run(const std::string& sql) const {
        const auto statement = Statement();
        if (!statement) return Failed(statement.Reason());
        std::u16string text = Wide(sql);
        const SQLRETURN ran = SQLExecDirectW(*statement, WideArgument(text), SQL_NTS);
        Status result = Done{};
        if (!SQL_SUCCEEDED(ran) && ran != SQL_NO_DATA) result = Failed(Diagnosis(SQL_HANDLE_STMT, *statement));
        SQLFreeHandle(SQL_HANDLE_STMT, *statement);
        return result;
    }
};
