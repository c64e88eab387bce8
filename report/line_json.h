#pragma once
// The line page's view as /api/line gives it, and its events.

#include <string>

#include "line_view.h"

// The whole view, one JSON object on one line.
std::string LineJson(const LineView& view);
