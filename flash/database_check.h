#pragma once
// brivane-flash --check-db: whether the database takes a station's records,
// told in one line before a shift.

#include "flash_options.h"

// Logs in, makes the table if missing, and inserts a record and reads it back
// in a transaction rolled back; the exit code (0, 8, or 2 with no database).
int CheckDatabaseRun(const FlashOptions& options);
