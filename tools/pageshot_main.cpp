// brivane-pageshot: a page as headless Chromium draws it, once a script in it
// says it is ready; made for the station page's picture (scripts/screenshot-page).
//   brivane-pageshot URL OUT.png [WIDTHxHEIGHT] [READY]

#include <cstdio>
#include <string>

#include "chromium.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: brivane-pageshot URL OUT.png [WIDTHxHEIGHT] [READY-SCRIPT]\n");
        return 2;
    }
    int width = 1920, height = 1080;
    if (argc > 3 && std::sscanf(argv[3], "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "brivane-pageshot: the size is WIDTHxHEIGHT, not '%s'\n", argv[3]);
        return 2;
    }
    const std::string ready = argc > 4 ? argv[4] : "document.readyState === 'complete'";
    HeadlessChromium chromium(argv[1], width, height);
    if (!chromium.Ready()) {
        std::fprintf(stderr, "brivane-pageshot: chromium did not start (is it installed?)\n");
        return 1;
    }
    if (!chromium.WaitFor(ready, std::chrono::seconds(30))) {
        std::fprintf(stderr, "brivane-pageshot: the page was not ready within 30 s: %s\n", ready.c_str());
        return 1;
    }
    if (!chromium.Screenshot(argv[2])) {
        std::fprintf(stderr, "brivane-pageshot: no screenshot\n");
        return 1;
    }
    return 0;
}
