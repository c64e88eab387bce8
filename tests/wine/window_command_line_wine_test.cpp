// brivane.exe's command line under Wine, with no display: --help goes where
// its output was sent, exit 0; a bad option exits 2, as brivane-flash's.

#include <gtest/gtest.h>

#include <string>

#include "child_program.h"

namespace {

TEST(WindowCommandLineUnderWine, HelpIsPrintedAndABadOptionIsBadUsage) {
    ChildProgram help({"/usr/bin/env", "-u", "DISPLAY", BRIVANE_WINE_RUN, BRIVANE_WINDOW_EXE, "--help"});
    EXPECT_EQ(help.Wait(std::chrono::seconds(120)), 0) << help.out << help.err;
    EXPECT_EQ(help.out.rfind("usage: brivane.exe [--port NAME]...", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--help, -h"), std::string::npos) << help.out;
    ChildProgram bad({"/usr/bin/env", "-u", "DISPLAY", BRIVANE_WINE_RUN, BRIVANE_WINDOW_EXE, "--bogus"});
    EXPECT_EQ(bad.Wait(std::chrono::seconds(120)), 2) << bad.out << bad.err;
}

}  // namespace
