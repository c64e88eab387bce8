// brivane-flash, the real program, printing to a standard output that nobody
// reads: the station goes on, and says what it could not print.

#include <fcntl.h>

#include "flash_program.h"

using namespace std::chrono_literals;

namespace {

// Everything left in the pipe once its writer has gone.
std::string Drain(int fd) {
    std::string text;
    char piece[4096];
    for (ssize_t n; (n = ::read(fd, piece, sizeof piece)) > 0;) text.append(piece, static_cast<std::size_t>(n));
    return text;
}

// A stalled tee: the pipe fills with the refusals of 10,000 misread labels
// while a unit is updated. The update is recorded, the station ends with the
// end of its input as usual, and what did not fit is counted.
TEST(FlashOutput, AStdoutNobodyReadsHoldsNoPort) {
    const ImageFile image(40);
    const fs::path log = Scratch("unread.jsonl");
    const fs::path scans = Scratch("unread-scans.txt");
    fs::remove(log);
    {
        std::ofstream lines(scans);
        lines << "U-0001\n";
        for (int i = 0; i < 10000; ++i) lines << "misread label " << i << "!\n";
    }
    Device device(StationDevice());
    int out[2] = {-1, -1};
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const int input = ::open(scans.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    ChildProgram flash({BRIVANE_FLASH_PATH, "--station", "--scan", "--image", image.file.string(), "--log",
                        log.string(), "--port", device.Port()},
                       out[1], {}, input);
    ::close(out[1]);
    ::close(input);
    // Nothing is read from the pipe until the station has ended.
    const int code = flash.Wait(90s);
    const std::string printed = code == -1 ? std::string() : Drain(out[0]);
    ::close(out[0]);
    ASSERT_EQ(code, 0) << "the station was held by its output\n" << flash.err;
    ExpectIntact(device, image.image);
    const auto records = LogRecords(log);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(Contains(records[0], "\"outcome\":\"success\"")) << records[0];
    EXPECT_TRUE(Contains(records[0], "\"unit\":\"U-0001\"")) << records[0];
    // What fitted in the pipe is the output as it always begins.
    EXPECT_EQ(printed.rfind("Firmware FILE-DEV: 40 blocks", 0), 0u) << printed.substr(0, 200);
    EXPECT_TRUE(Contains(printed, "Scan: refused: ")) << printed.substr(0, 400);
    unsigned long dropped = 0;
    const auto at = flash.err.find("brivane-flash: ");
    ASSERT_NE(at, std::string::npos) << flash.err;
    ASSERT_EQ(std::sscanf(flash.err.c_str() + at, "brivane-flash: %lu lines of output dropped", &dropped), 1)
        << flash.err;
    EXPECT_GT(dropped, 0u);
    fs::remove(log);
    fs::remove(scans);
}

}  // namespace
