// brivane-devsim's command line: both forms of an option reach the device,
// and bad usage is one line naming what is wrong.

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "child_program.h"

namespace {

using namespace std::chrono_literals;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Devsim, BadUsageIsOneLineNamingIt) {
    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"--bogus"}, "unknown argument '--bogus' (see --help)"},
        {{"--paced", "stray"}, "unknown argument 'stray' (see --help)"},
        {{"--power-on-delay=soon"}, "--power-on-delay needs a number from 0 to 1000000, not 'soon'"},
        {{"--silent-from", "1000001"}, "--silent-from needs a number from 0 to 1000000, not '1000001'"},
        {{"--hang-up-at"}, "--hang-up-at needs a number from 0 to 1000000, not ''"},
        {{"--reply", "200:81", "--reply=200"}, "--reply needs BLOCK:HEX, such as 200:81, not '200'"},
        {{"--reply", "1:100"}, "--reply needs BLOCK:HEX, such as 200:81, not '1:100'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        std::vector<std::string> command{BRIVANE_DEVSIM_PATH};
        command.insert(command.end(), c.args.begin(), c.args.end());
        ChildProgram devsim(command);
        EXPECT_EQ(devsim.Wait(10s), 2);
        EXPECT_EQ(devsim.err, "brivane-devsim: " + c.said + "\n");
        EXPECT_EQ(devsim.out, "");
    }
    ChildProgram help({BRIVANE_DEVSIM_PATH, "--help"});
    EXPECT_EQ(help.Wait(10s), 0);
    EXPECT_TRUE(Contains(help.out, "--reply BLOCK:HEX")) << help.out;
    EXPECT_TRUE(Contains(help.out, "Exit codes:")) << help.out;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(Devsim, OptionsInBothFormsReachTheDevice) {
    ChildProgram devsim({BRIVANE_DEVSIM_PATH, "--reply=1:81", "--silent-from", "3"});
    const auto end = std::chrono::steady_clock::now() + 10s;
    std::string port;
    while (port.empty() && std::chrono::steady_clock::now() < end) {
        const std::string out = devsim.OutSoFar();
        if (out.find('\n') != std::string::npos) port = out.substr(0, out.find('\n'));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_FALSE(port.empty()) << "the device's port is printed";
    ChildProgram flash({BRIVANE_FLASH_PATH, "--port", port});
    EXPECT_EQ(flash.Wait(), 5) << flash.out << flash.err;  // the device fell silent
    EXPECT_TRUE(Contains(flash.out, "Ошибка CRC при передачи блока N:1")) << flash.out;
    EXPECT_TRUE(Contains(flash.out, "no reply within 1 s, after 3 of 645 blocks")) << flash.out;
}

}  // namespace
