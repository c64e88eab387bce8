#pragma once
// What the help window says, the same in both windows.

#include <string>
#include <string_view>

#include "image_release.h"

// Eleven lines joined by CR LF, the numbered steps indented by a tab.
std::u16string_view HelpText();

// What the help window adds below its text: the image's release and signer,
// and whether this station checked them, after a blank line.
std::u16string AboutRelease(const ImageRelease& release);

// What --help prints: the window's options, for a terminal (UTF-8, LF).
// program: the name it is started by ("brivane", "brivane.exe").
std::string WindowUsage(const std::string& program);
