#pragma once
// Where a computer keeps its records.

#include <string>

#include "result.h"

// The per-user log: $XDG_STATE_HOME/brivane/updates.jsonl (~/.local/state
// when unset) on Linux, %LOCALAPPDATA%\Brivane\updates.jsonl on Windows.
Result<std::string> DefaultLogPath();
// The folder a log goes in, made if missing.
Status MakeLogFolder(const std::string& logPath);
