#pragma once
// What the maker signs of an image: a small JSON object of its own version,
// bounded, read strictly (every field, nothing else).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "result.h"

constexpr int kManifestVersion = 1;
constexpr std::size_t kReleaseNameMax = 64;

struct Manifest {
    std::string sha256;  // of the image as its slot holds it, hex
    std::string title;   // the device title, UTF-8
    int blocks = 0;
    std::string release;  // its name, as the line knows it
    std::string time;     // when it was signed, UTC, "2027-01-04T21:58:27Z"
    std::string key;      // the signing key's id, 16 hex digits
};

std::vector<std::uint8_t> ManifestBytes(const Manifest& manifest);
Result<Manifest> ReadManifest(std::span<const std::uint8_t> bytes);

// Why a release's name cannot be one (1 to 64 printable ASCII characters, no
// quote or backslash), or nothing.
std::string ReleaseNameFault(const std::string& name);

// Now, as a manifest says it.
std::string ManifestTimeNow();
