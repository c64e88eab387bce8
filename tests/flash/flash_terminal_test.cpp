// brivane-flash, the real program, as a scanning station at a bench: on a
// pseudo-terminal of the test's own, read back through a small terminal, and
// with its output piped.

#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>

#include <atomic>
#include <mutex>

#include "flash_program.h"
#include "protocol.h"

using namespace std::chrono_literals;

namespace {

constexpr int kColumns = 100;
const std::string kPrompt = "scan or type the next serial: ";

// What a terminal of kColumns shows after these bytes: printing with its
// wrap at the last column, CR, LF, BEL, ESC [ K, ESC [ n A and ESC [ J. It
// keeps every row that scrolled by, so a row left behind is there to see.
std::vector<std::string> Screen(const std::string& bytes) {
    std::vector<std::u32string> rows(1);
    std::size_t row = 0, column = 0;
    const auto put = [&](char32_t c) {
        if (column == kColumns) {
            column = 0;
            if (++row == rows.size()) rows.emplace_back();
        }
        if (rows[row].size() <= column) rows[row].resize(column + 1, U' ');
        rows[row][column++] = c;
    };
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r') {
            column = 0;
        } else if (c == '\n') {
            column = 0;
            if (++row == rows.size()) rows.emplace_back();
        } else if (c == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
            std::size_t end = i + 2;
            int count = 0;
            while (end < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[end])))
                count = count * 10 + (bytes[end++] - '0');
            if (end == bytes.size()) break;
            if (bytes[end] == 'A') row -= std::min<std::size_t>(row, static_cast<std::size_t>(std::max(count, 1)));
            if (bytes[end] == 'K' || bytes[end] == 'J') rows[row].resize(std::min(rows[row].size(), column));
            if (bytes[end] == 'J') rows.resize(row + 1);
            i = end;
        } else if (c >= 0x20 && (c & 0xC0) != 0x80) {
            put(c);  // a character's lead byte: one column (the rows are compared as ASCII)
        }
    }
    std::vector<std::string> shown;
    for (const auto& each : rows) {
        std::string text;
        for (const char32_t c : each) text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
        while (!text.empty() && text.back() == ' ') text.pop_back();
        shown.push_back(text);
    }
    return shown;
}

std::size_t RowsStartingWith(const std::vector<std::string>& rows, const std::string& start) {
    return static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [&](const std::string& row) { return row.rfind(start, 0) == 0; }));
}

// brivane-flash with its standard input and output on a pseudo-terminal of
// kColumns; what it writes there is gathered as it comes, and keys typed.
class TerminalFlash {
public:
    explicit TerminalFlash(const std::vector<std::string>& args) : m_err(Scratch("terminal-err")) {
        winsize size{};
        size.ws_col = kColumns;
        size.ws_row = 40;
        EXPECT_EQ(::openpty(&m_master, &m_slave, nullptr, nullptr, &size), 0);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setsid();
            ::ioctl(m_slave, TIOCSCTTY, 0);
            ::dup2(m_slave, STDIN_FILENO);
            ::dup2(m_slave, STDOUT_FILENO);
            std::freopen(m_err.c_str(), "w", stderr);
            ::close(m_master);
            ::close(m_slave);
            std::vector<std::string> command{BRIVANE_FLASH_PATH};
            command.insert(command.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : command) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            std::_Exit(127);
        }
        m_reader = std::thread([this] {
            char bytes[4096];
            for (ssize_t got; (got = ::read(m_master, bytes, sizeof bytes)) > 0;) {
                std::lock_guard lock(m_mutex);
                m_bytes.append(bytes, static_cast<std::size_t>(got));
            }
        });
    }
    ~TerminalFlash() {
        if (m_pid > 0 && !m_waited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_slave);  // the master reads EIO from here on
        m_reader.join();
        ::close(m_master);
        fs::remove(m_err);
    }
    TerminalFlash(const TerminalFlash&) = delete;
    TerminalFlash& operator=(const TerminalFlash&) = delete;

    void Type(const std::string& keys) const {
        EXPECT_EQ(::write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    std::string Bytes() const {
        std::lock_guard lock(m_mutex);
        return m_bytes;
    }
    std::vector<std::string> Shown() const { return Screen(Bytes()); }
    // Until the screen's last row is this (but for spaces at its end), or the time is up.
    bool LastRowBecomes(std::string row) const {
        while (!row.empty() && row.back() == ' ') row.pop_back();
        return WaitUntil([&] {
            const auto shown = Shown();
            return !shown.empty() && shown.back() == row;
        });
    }
    bool Shows(const std::string& part) const {
        return WaitUntil([&] { return Contains(Bytes(), part); });
    }
    int Wait(std::chrono::seconds limit = 120s) {
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) return -1;
            std::this_thread::sleep_for(5ms);
        }
        m_waited = true;
        err = ReadFile(m_err);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // The terminal's settings as the program left them.
    termios Settings() const {
        termios settings{};
        EXPECT_EQ(::tcgetattr(m_slave, &settings), 0);
        return settings;
    }
    std::string err;

private:
    int m_master = -1, m_slave = -1;
    pid_t m_pid = -1;
    bool m_waited = false;
    fs::path m_err;
    std::thread m_reader;
    mutable std::mutex m_mutex;
    std::string m_bytes;
};

DeviceOptions FailingDevice() {
    return StationDevice([](DeviceOptions& o) {
        o.replies[2] = {REPLY_CRC_ERROR, REPLY_CRC_ERROR, REPLY_CRC_ERROR, REPLY_CRC_ERROR};
    });
}

// What is typed stays in the input row under the table through every
// redraw (an update's progress, an event's line), no row of the table is
// left behind above it, and the terminal echoes again once the station ends,
// by the end of input (Ctrl+D) or by Ctrl+C.
TEST(FlashTerminal, TypedTextStaysInTheInputRowThroughRedraws) {
    const struct {
        std::string end;
        int exitCode;
    } endings[] = {{"\x15\x04", 0}, {"\x03", 130}};
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.exitCode);
        const fs::path log = Scratch("terminal.jsonl");
        fs::remove(log);
        Device device(StationDevice());
        TerminalFlash flash({"--station", "--scan", "--log", log.string(), "--port", device.Port()});
        ASSERT_TRUE(flash.LastRowBecomes(kPrompt)) << flash.Bytes();
        flash.Type("U-00");
        ASSERT_TRUE(flash.LastRowBecomes(kPrompt + "U-00")) << flash.Bytes();
        flash.Type(
            "x\x7f"
            "01\r");  // a typo taken back, then Enter
        ASSERT_TRUE(flash.Shows("unit U-0001 goes to " + device.Port())) << flash.Bytes();
        ASSERT_TRUE(flash.Shows("%)")) << "a percent in the port's row\n" << flash.Bytes();
        flash.Type("U-0002");  // the next unit's serial, typed while the first is sent
        ASSERT_TRUE(flash.Shows("device 1 (unit U-0001): update complete")) << flash.Bytes();
        ASSERT_TRUE(flash.LastRowBecomes(kPrompt + "U-0002")) << flash.Bytes();
        const auto shown = flash.Shown();
        EXPECT_EQ(RowsStartingWith(shown, device.Port() + " "), 1u) << flash.Bytes();
        EXPECT_EQ(RowsStartingWith(shown, "total: updated "), 1u) << flash.Bytes();
        EXPECT_EQ(RowsStartingWith(shown, kPrompt), 1u) << flash.Bytes();
        ASSERT_GE(shown.size(), 2u);
        EXPECT_EQ(shown[shown.size() - 2].rfind("total: updated 1, failed 0", 0), 0u) << shown[shown.size() - 2];

        flash.Type(ending.end);
        EXPECT_EQ(flash.Wait(), ending.exitCode) << flash.err;
        ASSERT_TRUE(flash.Shows("Station: 1 updated, 0 failed")) << flash.Bytes();
        EXPECT_EQ(RowsStartingWith(flash.Shown(), kPrompt), 0u) << "the input row goes with the table";
        EXPECT_FALSE(Contains(flash.Bytes(), "Units to rework")) << "none failed";
        const termios left = flash.Settings();
        EXPECT_NE(left.c_lflag & ECHO, 0u);
        EXPECT_NE(left.c_lflag & ICANON, 0u);
        EXPECT_EQ(LogRecords(log).size(), 1u);
        fs::remove(log);
    }
}

// Three devices failed in a row: said in the port's row and a line, with one
// bell; --max-failures-in-row 3 retires the port, which ends this station of
// one port, and its end lists the units to rework with their last outcome.
TEST(FlashTerminal, AFixtureThatFailsThreeInARowIsSaidAndRetired) {
    const fs::path log = Scratch("streak.jsonl");
    fs::remove(log);
    Device device(FailingDevice());
    TerminalFlash flash(
        {"--station", "--scan", "--max-failures-in-row", "3", "--log", log.string(), "--port", device.Port()});
    ASSERT_TRUE(flash.LastRowBecomes(kPrompt)) << flash.Bytes();
    for (int unit = 1; unit <= 3; ++unit) {
        const std::string serial = "U-000" + std::to_string(unit);
        flash.Type(serial + "\r");
        ASSERT_TRUE(flash.Shows("device " + std::to_string(unit) + " (unit " + serial + "): update ended by"))
            << flash.Bytes();
        if (unit < 3) device.sim.Reconfigure(FailingDevice());
    }
    EXPECT_EQ(flash.Wait(), 4) << flash.err;
    const std::string bytes = flash.Bytes();
    EXPECT_TRUE(Contains(bytes, device.Port() + ": 3 devices failed in a row")) << bytes;
    EXPECT_TRUE(Contains(bytes, "retired: 3 failures in a row")) << bytes;
    EXPECT_TRUE(Contains(bytes, "failed 3, 3 failed in a row")) << bytes;
    EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\a'), 1) << bytes;
    const auto shown = flash.Shown();
    EXPECT_EQ(RowsStartingWith(shown, device.Port() + ": retired after 3 failures in a row"), 1u) << bytes;
    EXPECT_EQ(RowsStartingWith(shown, "Units to rework: 3"), 1u) << bytes;
    for (const std::string unit : {"U-0001", "U-0002", "U-0003"})
        EXPECT_EQ(RowsStartingWith(shown, "  " + unit + std::string(18, ' ') + " device-errors "), 1u) << bytes;
    fs::remove(log);
}

// Output to a pipe: each line of a unit's device names it, progress comes at
// most every 10 s a port, and Ctrl+C's summary lists the unit still to rework
// (one updated on a later try is not).
TEST(FlashPiped, LinesNameTheUnitAndProgressIsSparse) {
    const ImageFile image(80);
    const fs::path log = Scratch("piped.jsonl");
    fs::remove(log);
    Device device(FailingDevice());
    Scanner scanner;
    ScanningFlash flash(
        {"--station", "--scan", "--image", image.file.string(), "--log", log.string(), "--port", device.Port()},
        scanner);
    scanner.Scan("U-0001");
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "(unit U-0001): update ended by"); }))
        << flash.OutSoFar();
    device.sim.Reconfigure(StationDevice([](DeviceOptions& o) { o.paced = true; }));
    scanner.Scan("U-0002");
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "(unit U-0002): update complete"); }))
        << flash.OutSoFar();
    device.sim.Reconfigure(StationDevice());
    scanner.Scan("U-0001");  // tried again, and updated
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "device 3 (unit U-0001): update complete"); }))
        << flash.OutSoFar();
    scanner.Scan("U-0003");
    device.sim.Reconfigure(FailingDevice());
    ASSERT_TRUE(WaitUntil([&] { return Contains(flash.OutSoFar(), "(unit U-0003): update ended by"); }))
        << flash.OutSoFar();
    flash.Signal(SIGINT);
    EXPECT_EQ(flash.Wait(), 4) << flash.err;

    const std::string prefix = device.Port() + ": device 2 (unit U-0002): ";
    double seconds = 0;
    const auto done = flash.out.find(prefix + "update complete: 80 blocks, 0 resent, ");
    ASSERT_NE(done, std::string::npos) << flash.out;
    std::sscanf(flash.out.c_str() + done + prefix.size() + 38, "%lf", &seconds);
    int progress = 0;
    std::istringstream lines(flash.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(device.Port() + ": ", 0) == 0 && Contains(line, " left")) {
            EXPECT_EQ(line.rfind(device.Port() + ": device ", 0), 0u) << line;
            EXPECT_TRUE(Contains(line, " (unit U-000")) << line;
            EXPECT_TRUE(Contains(line, " %), ")) << line;
        }
        if (line.rfind(prefix + "block ", 0) == 0) ++progress;
    }
    EXPECT_GE(progress, 1) << flash.out;
    EXPECT_LE(progress, 1 + static_cast<int>(seconds / 10)) << seconds << " s\n" << flash.out;
    EXPECT_TRUE(Contains(flash.out, "Units to rework: 1\n  U-0003 ")) << flash.out;
    EXPECT_TRUE(Contains(flash.out, " device-errors  " + device.Port() + "\n")) << flash.out;
    fs::remove(log);
}

// The JSON summary names the port retired and the units to rework.
TEST(FlashPiped, TheJsonSummaryNamesTheRetiredPortAndTheUnitsToRework) {
    const fs::path log = Scratch("retired.jsonl");
    fs::remove(log);
    Device device(FailingDevice());
    Scanner scanner;
    ScanningFlash flash(
        {"--station", "--scan", "--json", "--max-failures-in-row", "1", "--log", log.string(), "--port", device.Port()},
        scanner);
    scanner.Scan("U-0001");
    EXPECT_EQ(flash.Wait(), 4) << flash.out << flash.err;
    const std::string port = "\"port\":\"" + device.Port() + "\"";
    EXPECT_TRUE(Contains(flash.out,
                         "\"failures\":{\"device-errors\":1},\"retired\":\"1 failure in a row\"}],"
                         "\"rework\":[{\"unit\":\"U-0001\",\"outcome\":\"device-errors\"," +
                             port + "}]}"))
        << flash.out;
    fs::remove(log);
}

}  // namespace
