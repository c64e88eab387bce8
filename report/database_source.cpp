#include "database_source.h"

Status ReadDatabaseRecords(const std::string&, const RecordFilter&, const RecordSink&) {
    return Failed("this build has no database support");
}
