#pragma once
// The texts that go beside the programs, as readers of their bytes: the
// packer's lines before the release's README, Windows' line ends.

#include <memory>
#include <string>

#include "archive.h"

// The second of the packer's lines begins with this.
inline constexpr char kPackedBy[] = "Packed by brivane-pack from ";

// text's bytes, then those of rest (if any).
std::unique_ptr<ByteReader> PrefixedText(std::string text, std::unique_ptr<ByteReader> rest = nullptr);
// Windows' line ends: a '\n' without its '\r' gets one.
std::unique_ptr<ByteReader> WithCrLf(std::unique_ptr<ByteReader> inner);
// The release's own README text: a base packed before (a packed zip packed
// again) has the packer's lines before it, which are written anew, not kept.
std::unique_ptr<ByteReader> ReleaseReadme(std::unique_ptr<ByteReader> inner);
