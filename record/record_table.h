#pragma once
// The records' table as every SQL database knows it, whichever driver reaches it.

#include <cstddef>
#include <string>
#include <vector>

constexpr char kRecordTable[] = "brivane_updates";
// Characters the errors column holds.
constexpr std::size_t kErrorsColumn = 8000;

std::string RecordTableDefinition();
// The columns added since the table's first release, in the order they came:
// each is added to a table made before it, which then keeps NULL in it for
// its older rows. The unit's serial; the image's release and the id of the
// key that signed it.
struct AddedColumn {
    const char* name;
    const char* definition;
};
inline constexpr AddedColumn kAddedColumns[] = {
    {"unit", "unit VARCHAR(64)"},
    {"release_name", "release_name VARCHAR(64)"},
    {"signer", "signer CHAR(16)"},
};
constexpr std::size_t kAddedColumnCount = sizeof kAddedColumns / sizeof kAddedColumns[0];
constexpr char kUnitColumnDefinition[] = "unit VARCHAR(64)";
// What the table's owner runs where a station may not add a column itself.
std::string AddColumnStatement(const AddedColumn& column);
std::string AddUnitColumnStatement();

// The rows that are their unit's latest device attempt (by start, then id),
// as a condition on the table: one row a unit, found through its index.
std::string LatestAttemptOfEachUnit();

// A record's errors as the table keeps them: a JSON array, whole lines only,
// cut to fit the column with a last line saying how many were left out.
std::string ErrorsColumn(const std::vector<std::string>& errors);
