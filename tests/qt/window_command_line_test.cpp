// The window program's command line, run as a terminal runs it: with no
// display (over SSH) as with one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_program.h"

namespace {

// One finished run. The two streams are kept apart so that a test can demand the usage on standard
// output and a complaint on standard error.
struct Ran {
    int code;
    std::string out, err;
};

Ran RunWindow(const std::vector<std::string>& arguments, bool display) {
    // env, so that the display's variables are gone rather than empty.
    std::vector<std::string> command{"/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
    // This has to follow the -u options and precede the program's path: env reads options first,
    // then NAME=value settings, and takes the next word as the command. Without a display the
    // variable stays unset, so Qt is told of no platform.
    if (display) command.push_back("QT_QPA_PLATFORM=offscreen");
    command.push_back(BRIVANE_WINDOW_PATH);
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProgram run(command);
    const int code = run.Wait(std::chrono::seconds(60));
    return {code, run.out, run.err};
}

TEST(WindowProgram, HelpPrintsTheUsageAndAnUnknownOptionIsBadUsage) {
    for (const bool display : {false, true}) {
        SCOPED_TRACE(display ? "with a display" : "without a display");
        for (const char* help : {"--help", "-h"}) {
            const Ran ran = RunWindow({help}, display);
            EXPECT_EQ(ran.code, 0) << ran.out << ran.err;
            EXPECT_EQ(ran.err, "");
            // With a start position of 0, rfind can match only at the very beginning, so 0 means
            // "starts with" and anything else gives npos.
            EXPECT_EQ(ran.out.rfind("usage: brivane [--port NAME]...", 0), 0u) << ran.out;
            for (const char* option : {"--demo", "--station", "--scan", "--log FILE", "--db CONNECTION", "--version"})
                EXPECT_NE(ran.out.find(option), std::string::npos) << option << " is not in the usage";
        }
        const Ran unknown = RunWindow({"--bogus"}, display);
        EXPECT_EQ(unknown.code, 2) << unknown.out << unknown.err;
        EXPECT_EQ(unknown.out, "");
        EXPECT_EQ(unknown.err.rfind("brivane: unknown option --bogus", 0), 0u) << unknown.err;
        // The first newline is also the last character, so the complaint is exactly one line. An
        // empty text would pass here, since npos equals size() - 1 for size 0, but the check above
        // rules it out.
        EXPECT_EQ(unknown.err.find('\n'), unknown.err.size() - 1) << unknown.err;
    }
}

}  // namespace
