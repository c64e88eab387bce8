// A record that goes in and comes back out, and is taken back.

#include "odbc_handles.h"

namespace {

Status SetAutocommit(SQLHDBC connection, bool on) {
    const SQLRETURN set = SQLSetConnectAttr(
        connection, SQL_ATTR_AUTOCOMMIT,
        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF)),
        SQL_IS_UINTEGER);
    if (!SQL_SUCCEEDED(set)) return Failed(Diagnosis(SQL_HANDLE_DBC, connection));
    return Done{};
}

}  // namespace

Status OdbcStore::CheckRoundTrip(const UpdateRecord& probe) {
    if (!m_handles || m_handles->insert == SQL_NULL_HSTMT) return Failed("not connected");
    if (const Status off = SetAutocommit(m_handles->connection, false); !off) return off;
    Status result = Insert(probe);
    if (result) {
        const auto found = Has(probe.id);
        if (!found) {
            result = Failed("the record inserted cannot be read back: " + found.Reason());
        } else if (!*found) {
            result = Failed("the record inserted is not found on reading it back");
        }
    }
    // A failed insert may have closed the connection, which takes the transaction back with it.
    if (!m_handles) return result;
    const SQLRETURN undone = SQLEndTran(SQL_HANDLE_DBC, m_handles->connection, SQL_ROLLBACK);
    if (!SQL_SUCCEEDED(undone) && result)
        result =
            Failed("the record inserted cannot be taken back: " + Diagnosis(SQL_HANDLE_DBC, m_handles->connection));
    if (const Status on = SetAutocommit(m_handles->connection, true); !on && result) result = on;
    return result;
}
