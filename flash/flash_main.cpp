// brivane-flash: the update without a window, for scripts and production lines.

#include <cstdlib>

#include "build_info.h"
#include "console.h"
#include "database_check.h"
#include "exit_code.h"
#include "firmware_resource.h"
#include "flash_options.h"
#include "flash_run.h"
#include "image_release.h"
#include "open_records.h"
#include "text.h"

namespace {

// What --version says of the built-in image's signature, judged as a run would judge it.
std::string ReleaseLine(const FlashOptions& options) {
    const auto release =
        CheckImageRelease(FindFirmwareResource(EmbeddedFirmware()).bytes, ReadStationKeys(options.trustedKeys));
    return Printable(ReleaseText(release)) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
    const bool inputClosed = OpenClosedStandardStreams();
    PrepareOutput();
    const auto options =
        ParseFlashOptions(ProgramArguments(argc, argv), StdoutIsTerminal() ? ReportStyle::Terminal : ReportStyle::Plain,
                          DatabaseFromEnvironment());
    if (!options) {
        WriteText(stderr, "brivane-flash: " + Printable(options.Reason()) + "\n");
        return Code(Exit::Usage);
    }
    if (options->help || options->version) {
        WriteText(stdout, options->help ? FlashUsage() : VersionText("brivane-flash") + ReleaseLine(*options));
        return Code(Exit::Success);
    }
    if (options->checkDatabase) return CheckDatabaseRun(*options);
    // Nothing would ever arm a port.
    if (options->scan && inputClosed) {
        WriteText(stderr, "brivane-flash: --scan reads serials from standard input, which is closed\n");
        return Code(Exit::Usage);
    }
    FlashRun run(*options);
    const int code = run.Run();
    // A stream held by a write that hangs would hold the exit's flush too.
    if (run.OutputHeld()) std::_Exit(code);
    EndIfSenderAbandoned(run.SenderStopped(), code);
    return code;
}
