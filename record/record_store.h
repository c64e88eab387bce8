#pragma once
// Where records are delivered: a database, or a test's stand-in.

#include <string>

#include "result.h"
#include "update_record.h"

// Insert's code for a record the store answered and refused (a constraint,
// a value it does not take): the connection is sound, the record waits.
constexpr int kRecordRefused = 1;
// Insert's code for a record the table has no column for (one made before
// it, which this connection may not change): it waits while the records the
// table can hold are taken; the reason names what the table's owner must run.
constexpr int kRecordWaitsForColumn = 2;

class RecordStore {
public:
    virtual ~RecordStore() = default;
    // Connects, and makes the table if it is missing. The reason names what
    // failed, with no password in it.
    virtual Status Connect() = 0;
    // Stores one record under its id. A record the store has already is
    // delivered too; a refusal of this record has the code kRecordRefused (or
    // kRecordWaitsForColumn);
    // any other failure leaves the connection to be made again.
    virtual Status Insert(const UpdateRecord& record) = 0;
    virtual void Disconnect() = 0;
};
