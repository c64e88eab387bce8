#pragma once
// The station page's own files (flash/page/), built into the program by
// cmake/EmbedFiles.cmake: nothing of the page comes from outside it.

#include <vector>

#include "page_source.h"

const std::vector<PageAsset>& StationPage();
