// Writes a stand-in firmware image: header, pseudo-random blocks from a fixed
// seed, zero trailer. With no options it writes the image the program carries;
// --size smaller than the blocks need cuts it short.
//
//   brivane-mkimage OUT [--blocks N] [--title TEXT] [--size BYTES] [--seed N]

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string out;
    unsigned long blocks = 645;
    std::string title = "RV270-4K_V1.07";
    unsigned long size = 327680;
    bool sizeGiven = false;
    unsigned long seed = 20070;
};

bool ParseArgs(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--blocks" && hasValue)
            options.blocks = std::strtoul(argv[++i], nullptr, 10);
        else if (arg == "--title" && hasValue)
            options.title = argv[++i];
        else if (arg == "--size" && hasValue) {
            options.size = std::strtoul(argv[++i], nullptr, 10);
            options.sizeGiven = true;
        } else if (arg == "--seed" && hasValue)
            options.seed = std::strtoul(argv[++i], nullptr, 10);
        else if (options.out.empty() && arg.rfind("--", 0) != 0)
            options.out = arg;
        else
            return false;
    }
    return !options.out.empty() && options.blocks <= 0xFFFF && options.title.size() <= 30;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArgs(argc, argv, options)) {
        std::cerr << "usage: brivane-mkimage OUT [--blocks N<=65535] [--title TEXT<=30] [--size BYTES] [--seed N]\n";
        return 2;
    }
    const std::size_t needed = 32 + 68 * options.blocks;
    std::vector<std::uint8_t> image(std::max<std::size_t>(options.size, needed), 0);
    image[0] = static_cast<std::uint8_t>(options.blocks & 0xFF);
    image[1] = static_cast<std::uint8_t>(options.blocks >> 8);
    std::copy(options.title.begin(), options.title.end(), image.begin() + 2);

    // mt19937's output is fixed by the standard, so the bytes are the same everywhere.
    std::mt19937 generator(static_cast<std::uint32_t>(options.seed));
    for (std::size_t i = 32; i < needed; ++i) image[i] = static_cast<std::uint8_t>(generator() & 0xFF);

    // An explicit size may cut the image short, to make refusable images for tests.
    if (options.sizeGiven) image.resize(options.size);

    std::ofstream file(options.out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!file) {
        std::cerr << "brivane-mkimage: cannot write " << options.out << '\n';
        return 1;
    }
    return 0;
}
