#pragma once
// What crosses the line between the program and the device's boot code.
// The program sends a one-byte request, then 68-byte blocks, one per reply;
// every reply is a single byte.

#include <cstdint>

constexpr std::uint8_t REQUEST_UPDATE = 0x81;

constexpr std::uint8_t REPLY_OK = 0x7E;  // ready, or block accepted
constexpr std::uint8_t REPLY_CRC_ERROR = 0x81;
constexpr std::uint8_t REPLY_ADDRESS_ERROR = 0x42;
constexpr std::uint8_t REPLY_SIGNATURE_ERROR = 0x18;
constexpr std::uint8_t REPLY_WRITE_ERROR = 0x24;

// Timer ids on the form's window, and their periods in milliseconds.
constexpr int IDT_REQUEST = 1525;
constexpr int IDT_BANNER = 1526;
constexpr int IDT_TIMEOUT = 1527;

constexpr int kRequestPeriodMs = 100;
constexpr int kReplyTimeoutMs = 1000;
constexpr int kBannerHoldMs = 1000;
constexpr int kBannerStepMs = 60;

// Errors an update tolerates; the next one ends it.
constexpr int kErrorBudget = 3;

// The success banner: placed at (x, y) w x h, then slid down one pixel a tick.
constexpr int kBannerX = 7;
constexpr int kBannerY = 70;
constexpr int kBannerWidth = 300;
constexpr int kBannerHeight = 80;
constexpr int kBannerSteps = 80;
