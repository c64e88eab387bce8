#pragma once
// brivane-pack --stage and --releases: the line's rule of which releases its
// stations may write, kept in the line's database (brivane_releases).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "release_table.h"
#include "result.h"

// What WHAT names for --stage: a packed archive (.zip, .tar.gz), a packed
// program, or an image's SHA-256 (64 hex digits). The row it makes, stage
// and who unset: the image's SHA-256 and title, and the release's name (the
// archive's or program's own name, without its extension; empty for a bare
// SHA-256 or a name over 64 characters).
Result<ReleaseRow> ReleaseNamedBy(const std::string& what);

// A program's one image slot, whole (the image, the seal before the trailer,
// the trailer). Refused, naming shown, when there is no slot or more than one.
Result<std::vector<std::uint8_t>> SlotInProgram(std::span<const std::uint8_t> program, const std::string& shown);

// The rows as a table for a person, in English: a header, then one row each.
std::string ReleasesText(const std::vector<ReleaseRow>& rows);

// Runs --stage or --releases when the command line asks for one: the exit
// code; none when it asks for neither.
std::optional<int> RunReleaseCommand(const std::vector<std::string>& arguments);
