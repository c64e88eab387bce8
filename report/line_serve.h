#pragma once
// brivane-report --serve: the line page, until a stop signal.

#include "report_options.h"

// The exit code: 0 once stopped, kExitServe when the page cannot be served.
int ServeLinePage(const ReportOptions& options);
