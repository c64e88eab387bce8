// brivane-flash, the real program: what it prints, as JSON events, and to a
// reader that goes away.

#include <fcntl.h>
#include <unistd.h>

#include "flash_program.h"
#include "protocol.h"

using namespace std::chrono_literals;

namespace {

TEST(Flash, AReaderThatGoesAwayDoesNotStopTheUpdate) {
    Device device;
    int pipe[2];
    // Close-on-exec keeps the read end out of the child: if it held one itself, its writes would
    // never meet a broken pipe.
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    Flash flash({"--port", device.Port()}, pipe[1]);
    ::close(pipe[1]);
    // Read the first line and go, as `| head -1` does.
    std::string first;
    // Stops at the newline, or at end of input if the program exits early, which shows only
    // because the test's own write end is closed.
    for (char c = 0; ::read(pipe[0], &c, 1) == 1 && c != '\n';) first += c;
    ::close(pipe[0]);
    EXPECT_EQ(flash.Wait(), 0);
    EXPECT_EQ(first, "Firmware RV270-4K_V1.07: 645 blocks (built in)");
    ExpectIntact(device);
}

TEST(Flash, JsonEvents) {
    DeviceOptions options;
    // One refusal of block 7, so it is sent again: 645 blocks and 1 resend.
    options.replies[7] = {REPLY_SIGNATURE_ERROR};
    Device device(options);
    Flash flash({"--port", device.Port(), "--json"});
    EXPECT_EQ(flash.Wait(), 0);
    const std::string port = "\"port\":\"" + device.Port() + "\"";
    const std::vector<std::string> lines = {
        "{\"event\":\"waiting\"," + port + "}",
        "{\"event\":\"started\"," + port + ",\"blocks\":645}",
        "{\"event\":\"block_error\"," + port + ",\"block\":7,\"text\":\"Ошибка сигнатуры\"}",
        "{\"event\":\"finished\"," + port + ",\"blocks\":645,\"resends\":1,\"seconds\":",
    };
    // Each search starts where the last match began, so the events must come in this order, though
    // others may lie between.
    std::size_t at = 0;
    for (const auto& line : lines) {
        at = flash.out.find(line, at);
        ASSERT_NE(at, std::string::npos) << line << "\n" << flash.out;
    }
}

}  // namespace
