#pragma once
// The line's own rule of which releases its stations may write: one row an
// image (by its SHA-256) in the line's database, its stage set by
// brivane-pack --stage and read by the stations and the line page.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "odbc_store.h"
#include "release_gate.h"
#include "result.h"

constexpr char kReleaseTable[] = "brivane_releases";

// The stages a row may hold (an image without a row is Unlisted).
inline constexpr ReleaseStage kReleaseStages[] = {ReleaseStage::Testing, ReleaseStage::Approved,
                                                  ReleaseStage::Withdrawn};

// One of the table's own three stages by its word, as the command line and the table say it.
std::optional<ReleaseStage> StageNamed(std::string_view name);

struct ReleaseRow {
    std::string sha256;  // 64 lower-case hex digits
    std::string name;    // the release's name; empty where the image names none
    std::string title;   // the device title the image carries
    ReleaseStage stage = ReleaseStage::Testing;
    std::chrono::system_clock::time_point setAt{};
    std::string setBy;  // "USER@COMPUTER": the database user, and where it was set
    std::string note;
};

// What the table holds of its texts, in characters.
constexpr std::size_t kReleaseNameLimit = 64;
constexpr std::size_t kReleaseTextLimit = 255;

std::string ReleaseTableDefinition();

// Makes the table where it is missing; two makers at once both find it.
Status EnsureReleaseTable(OdbcStore& store);
// Sets the row's stage, title, name and note (one row an image, made or
// replaced), at setAt by setBy as the row says.
Status PutRelease(OdbcStore& store, const ReleaseRow& row);
// Every row, by when it was set, then by SHA-256; none where there is no table.
Result<std::vector<ReleaseRow>> ReadReleases(OdbcStore& store, std::chrono::seconds answerWithin);
// The stage the table holds for this image: none where the table is missing
// or has no row for it. Gives up after the statement's time-out, answerWithin.
Result<std::optional<ReleaseStage>> ReadReleaseStage(OdbcStore& store, const std::string& sha256,
                                                     std::chrono::seconds answerWithin = std::chrono::seconds(10));
// The same on a connection of its own, made for this reading (a reader's:
// nothing is made or changed); the login is bounded as every connection's.
Result<std::optional<ReleaseStage>> ReadReleaseStage(const std::string& connection, const std::string& sha256,
                                                     std::chrono::seconds answerWithin = std::chrono::seconds(10));
