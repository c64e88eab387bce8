#pragma once
// The device's line as it must be while a program holds the port.

#include <gtest/gtest.h>

#include "device_simulator.h"

// 19200 baud, 8N1, raw (no echo, no line editing, no byte translated), no flow control.
inline void ExpectDeviceLine(const LineSettings& line) {
    EXPECT_EQ(line.baud, 19200);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_EQ(line.parity, 'N');
    EXPECT_EQ(line.stopBits, 1);
    EXPECT_TRUE(line.raw);
    EXPECT_FALSE(line.hardwareFlow);
    EXPECT_FALSE(line.softwareFlow);
}
