#pragma once
// The line page's own files (report/page/), built into the program by
// cmake/EmbedFiles.cmake: nothing of the page comes from outside it.

#include <vector>

#include "page_source.h"

const std::vector<PageAsset>& LinePage();
