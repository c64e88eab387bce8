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

// The request goes out this often until the device answers.
constexpr int kRequestPeriodMs = 100;
// Once the device has answered, a silence this long ends the update.
constexpr int kReplyTimeoutMs = 1000;

// Errors an update tolerates; the next one ends it.
constexpr int kErrorBudget = 3;
