// brivane-flash started with some of its standard descriptors closed (as
// `<&-` or `>&-` leave them): none of its own descriptors is taken for one,
// and a scanning station, which would have nothing to read, is refused.

#include <spawn.h>
#include <sys/wait.h>

#include <set>

#include "flash_program.h"

extern char** environ;

using namespace std::chrono_literals;

namespace {

struct Ended {
    int code = -1;  // -1: still running at the deadline (then killed)
    std::string out, err;
};

// The program with the descriptors in closed closed, and the other standard
// ones on files (standard input on the null device).
Ended RunWithClosed(const std::vector<std::string>& args, const std::set<int>& closed) {
    const fs::path out = Scratch("closed-out"), err = Scratch("closed-err");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string paths[] = {"/dev/null", out.string(), err.string()};
    for (int fd = 0; fd <= 2; ++fd) {
        if (closed.count(fd) > 0) {
            posix_spawn_file_actions_addclose(&actions, fd);
        } else {
            posix_spawn_file_actions_addopen(&actions, fd, paths[fd].c_str(),
                                             fd == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
    }
    std::vector<std::string> command{BRIVANE_FLASH_PATH};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    Ended ended;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return ended;
    int status = 0;
    if (WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s)) {
        ended.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ended.out = ReadFile(out);
    ended.err = ReadFile(err);
    fs::remove(out);
    fs::remove(err);
    return ended;
}

TEST(FlashClosedStreams, AScanWithStandardInputClosedIsRefusedAtTheStart) {
    const fs::path log = Scratch("closed-scan.jsonl");
    const Ended ended = RunWithClosed({"--station", "--scan", "--demo", "--log", log.string()}, {0});
    EXPECT_EQ(ended.code, 2) << ended.out << ended.err;
    EXPECT_EQ(ended.err, "brivane-flash: --scan reads serials from standard input, which is closed\n");
    EXPECT_EQ(ended.out, "");
    EXPECT_FALSE(fs::exists(log));
}

// Whatever is closed, the update goes on as ever, and what would have been
// printed there reaches no file, port or pipe of the program's own.
TEST(FlashClosedStreams, AnUpdateGoesOnWithItsStandardDescriptorsClosed) {
    const std::vector<std::set<int>> cases = {{0}, {1}, {0, 1, 2}};
    for (const auto& closed : cases) {
        SCOPED_TRACE(::testing::PrintToString(closed));
        const fs::path log = Scratch("closed-update.jsonl");
        fs::remove(log);
        Device device;
        const Ended ended = RunWithClosed({"--json", "--port", device.Port(), "--log", log.string()}, closed);
        EXPECT_EQ(ended.code, 0) << ended.out << ended.err;
        ExpectIntact(device);
        EXPECT_EQ(LogRecords(log).size(), 1u) << ReadFile(log);
        if (closed.count(1) == 0) {
            EXPECT_TRUE(Contains(ended.out, "{\"event\":\"finished\"")) << ended.out;
        }
        fs::remove(log);
    }
}

}  // namespace
