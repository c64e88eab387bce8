#pragma once
// What kind of failure opening a port met, for a window to say in its own
// words; carried as a Result's code from the platform's open.

enum class OpenFault { None, NoSuchPort, Busy, NoAccess, Other };
