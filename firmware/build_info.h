#pragma once
// What a program says of itself with --version: the project's version and
// the commit it was built from, and the image it carries.

#include <string>

// "1.0 (commit 1a2b3c4)"; "(commit unknown)" outside a git checkout.
std::string BuildVersion();

// "firmware RV270-4K_V1.07, 645 blocks, sha256 <64 hex digits>", or why the
// image cannot be used.
std::string EmbeddedImageSummary();

// The --version text: program and build, then the image.
std::string VersionText(const std::string& program);
