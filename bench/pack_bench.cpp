// brivane-pack-bench [PACKER]: brivane-pack (or PACKER, another build's,
// on the same bases) packing this build's own unstripped programs: from a
// folder as the Linux kind, from a Windows release zip holding them as the
// Windows kind, and from a folder holding both kinds. Prints the wall time and
// the packer's peak resident memory for each; never fails a build.

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive.h"
#include "bench_run.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> Bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    const std::string bytes = text.str();
    return {bytes.begin(), bytes.end()};
}

void Write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The bases in work; their bytes are let go before any packer starts, so
// that none of them counts in its peak (a child's counts from its fork).
void MakeBases(const fs::path& work) {
    const std::vector<std::uint8_t> window = Bytes(BRIVANE_WINDOW_PATH), flash = Bytes(BRIVANE_FLASH_PATH);
    const std::vector<std::uint8_t> license = Bytes(BRIVANE_LICENSE_FILE);
    const std::string readme = "The release's own README.\r\n";
    for (const fs::path& folder : {work / "linux", work / "both"}) {
        Write(folder / "brivane", window);
        Write(folder / "brivane-flash", flash);
        Write(folder / "LICENSE", license);
    }
    // The packer reads only the slot of a program, so this build's programs stand in for the Windows ones.
    Write(work / "both" / "brivane.exe", window);
    Write(work / "both" / "brivane-flash.exe", flash);
    Write(work / "both" / "README.txt", {readme.begin(), readme.end()});
    Write(work / "both" / "LICENSE.txt", license);
    Write(work / "windows.zip", WriteZip({{"brivane-windows-x64/brivane.exe", window, true},
                                          {"brivane-windows-x64/brivane-flash.exe", flash, true},
                                          {"brivane-windows-x64/README.txt", {readme.begin(), readme.end()}},
                                          {"brivane-windows-x64/LICENSE.txt", license}}));
    std::printf("programs: brivane %.1f MiB and brivane-flash %.1f MiB, unstripped (%.1f MiB together)\n",
                window.size() / 1048576.0, flash.size() / 1048576.0, (window.size() + flash.size()) / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string packer = argc > 1 ? argv[1] : BRIVANE_PACK_PATH;
    const fs::path work = fs::temp_directory_path() / ("brivane-pack-bench-" + std::to_string(::getpid()));
    fs::create_directories(work / "linux");
    fs::create_directories(work / "both");
    std::printf("packer: %s\n", packer.c_str());
    MakeBases(work);
    ::malloc_trim(0);
    const Figures floor = Run({packer, "--version"});
    std::printf("the packer saying its version: peak resident memory %.1f MiB\n", floor.peakMiB);
    const std::pair<const char*, fs::path> bases[] = {
        {"the Linux programs (a folder)", work / "linux"},
        {"the Windows release zip", work / "windows.zip"},
        {"a folder with both kinds", work / "both"},
    };
    for (const auto& [name, base] : bases) {
        fs::remove_all(work / "out");
        const Figures figures =
            Run({packer, BRIVANE_IMAGE_FILE, "--base", base.string(), "--out", (work / "out").string()});
        std::printf("packing %s: %.2f s, peak resident memory %.1f MiB, exit %d\n", name, figures.seconds,
                    figures.peakMiB, figures.code);
    }
    fs::remove_all(work);
    return 0;
}
