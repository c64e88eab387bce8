#pragma once
// brivane-flash, the real program, against simulated devices on
// pseudo-terminals: what its tests share.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_program.h"
#include "device_simulator.h"
#include "firmware_resource.h"
#include "scanner.h"

// brivane-flash with these arguments.
class Flash : public ChildProgram {
public:
    explicit Flash(const std::vector<std::string>& args, int stdoutFd = -1) : ChildProgram(Command(args), stdoutFd) {}

private:
    static std::vector<std::string> Command(const std::vector<std::string>& args) {
        std::vector<std::string> command{BRIVANE_FLASH_PATH};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }
};

struct Device {
    DeviceSimulator sim;
    explicit Device(DeviceOptions options = {}) : sim(std::move(options)) { EXPECT_TRUE(sim.Start()) << sim.Error(); }
    const std::string& Port() const { return sim.PortPath(); }
};

inline const FirmwareImage& Delivered() {
    static const auto image = [] {
        auto loaded = std::make_unique<FirmwareImage>();
        LoadFirmwareImage(*loaded, EmbeddedFirmware());
        return loaded;
    }();
    return *image;
}

inline void ExpectIntact(const Device& device, const FirmwareImage& image = Delivered()) {
    const auto blocks = device.sim.ReceivedBlocks();
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(image.iLength));
    for (std::size_t i = 0; i < blocks.size(); ++i) ASSERT_EQ(blocks[i], image.blocks[i]) << "block " << i;
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Polls what a device has seen until the condition holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    using namespace std::chrono_literals;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// An image file of a few blocks, and the image it holds.
struct ImageFile {
    fs::path file = Scratch("image.bin");
    FirmwareImage image{};
    explicit ImageFile(int blocks) {
        std::vector<std::uint8_t> bytes(ImageSizeFor(blocks), 0);
        bytes[0] = static_cast<std::uint8_t>(blocks & 0xFF);
        bytes[1] = static_cast<std::uint8_t>(blocks >> 8);
        std::copy_n("FILE-DEV", 8, bytes.begin() + 2);
        for (std::size_t i = 32; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
        EXPECT_EQ(ParseFirmwareImage(bytes, image), ParseResult::Accepted);
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~ImageFile() { fs::remove(file); }
};

// What sha256sum, a program of its own, says of a file.
inline std::string Sha256sum(const std::string& path) {
    std::string out;
    if (FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r")) {
        char digest[65] = {};
        if (std::fscanf(pipe, "%64s", digest) == 1) out = digest;
        ::pclose(pipe);
    }
    return out;
}

// The log's lines, each checked to be one whole record.
inline std::vector<std::string> LogRecords(const fs::path& log) {
    std::vector<std::string> records;
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.rfind("{\"start\":\"", 0), 0u) << line;
        EXPECT_TRUE(line.size() > 2 && line.back() == '}') << line;
        records.push_back(line);
    }
    return records;
}

// Station: devices come one after another on a port. Each simulated device
// switches itself off once its update has ended; the next one is switched on
// when the last one is done with, as an operator swaps them.
inline DeviceOptions StationDevice(std::function<void(DeviceOptions&)> setUp = {}) {
    DeviceOptions options;
    options.offAfterUpdate = true;
    if (setUp) setUp(options);
    return options;
}

// brivane-flash reading its scans from scanner.
class ScanningFlash : public ChildProgram {
public:
    ScanningFlash(const std::vector<std::string>& args, const Scanner& scanner)
        : ChildProgram(Command(args), -1, {}, scanner.Input()) {}

private:
    static std::vector<std::string> Command(const std::vector<std::string>& args) {
        std::vector<std::string> command{BRIVANE_FLASH_PATH};
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }
};
