// brivane: the window program.

#include <QApplication>
#include <cstdlib>
#include <iostream>

#include "brivane_app.h"
#include "build_info.h"
#include "help_text.h"

int main(int argc, char** argv) {
    // These need no display, so they answer over SSH too.
    const CommandLine line = ParseCommandLine(Arguments(argv, argv + argc));
    if (line.help || line.version) {
        std::cout << (line.help ? WindowUsage("brivane") : WindowVersionText(line, "brivane"));
        return 0;
    }
    if (!line.error.empty()) {
        std::cerr << "brivane: " << line.error << '\n';
        return 2;
    }
    // Without a display Qt would abort with a stack of warnings; say it in one line.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::cerr << "brivane: no display found (DISPLAY is not set); run it on a desktop, or use "
                     "brivane-flash, the headless updater\n";
        return 1;
    }
    QApplication application(argc, argv);
    CBrivaneApp theApp;
    if (!theApp.InitInstance(Arguments(argv, argv + argc))) return 1;
    return theApp.ExitInstance(QApplication::exec());
}
