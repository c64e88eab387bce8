#pragma once
// The station page's own files (flash/page/), built into the program by
// cmake/EmbedFiles.cmake: nothing of the page comes from outside it.

#include <cstddef>
#include <vector>

struct PageAsset {
    const char* name;  // the file's name, "index.html"
    const unsigned char* data;
    std::size_t size;
};

const std::vector<PageAsset>& PageAssets();
