#pragma once
// The settings a Windows comm handle gets for the device's line.

#include <windows.h>

// Every field of the line's DCB, whatever the port had before: 19200 8N1,
// binary, no flow control of either kind, no byte dropped or replaced, no
// abort on error, DTR and RTS raised.
DCB LineState(DCB found);
// Bounds on every write; reads return what has arrived.
COMMTIMEOUTS LineTimeouts();
