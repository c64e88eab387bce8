#pragma once
// The line's rule for one image: its stage in the database's brivane_releases
// by the image's SHA-256, and the rule last read, kept beside the log so that
// a station that starts offline goes on under it.

#include <optional>
#include <string>

#include "release_gate.h"
#include "result.h"

// The image's stage on a connection of its own, bounded by the statement's
// time-out: Unlisted when the table holds no row for it (or there is no
// table yet). Fails when the database cannot be reached or asked.
Result<ReleaseStage> ReadImageStage(const std::string& connection, const std::string& sha256);

// LOG.rule: the rule last read for the image, and when.
std::string KeptRulePath(const std::string& logPath);
// Written whole, atomically: a rule half written is none.
Status KeepRule(const std::string& logPath, const std::string& sha256, const ReleaseRule& rule);
// The rule kept for this image; none when the file is missing, unreadable,
// or of another image.
std::optional<ReleaseRule> ReadKeptRule(const std::string& logPath, const std::string& sha256);
