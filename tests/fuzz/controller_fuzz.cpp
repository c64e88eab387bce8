// The update controller, with the form's presenter that finishes it after
// the banner, driven by events decoded from the fuzzer's bytes: chunks of 0
// to 8 bytes, time passing (so the three timers tick), Start and Stop presses; every invariant of the checking host is
// checked at every call and after every event, and a violation aborts.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "checking_host.h"

namespace {

// Bytes the decoder reads one at a time; past the end it reads zeros.
struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool More() const { return at < size; }
    std::uint8_t Next() { return at < size ? data[at++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    static auto image = std::make_unique<FirmwareImage>();
    image->iLength = in.Next() % 7;
    for (int i = 0; i < image->iLength; ++i)
        image->blocks[static_cast<std::size_t>(i)].fill(static_cast<std::uint8_t>(i));

    // One loop for every input: each host leaves no timer on it when it goes.
    static ManualClock clock;
    static EventLoop loop(clock);
    CheckingHost host(clock, loop);
    UpdateController controller(*image, host, host);
    host.Watch(*image, controller);
    host.violated = [](const std::string& what) {
        std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
        std::abort();
    };

    // Gaps that matter: a request period, a banner step, the reply time-out.
    constexpr long kGaps[] = {1, 60, 100, 1000};
    while (in.More()) {
        const std::uint8_t op = in.Next();
        switch (op % 8) {
            case 0:
                host.Press();
                break;
            case 1:
            case 2:
            case 3:
            case 4:
                host.Advance(kGaps[op % 8 - 1]);
                break;
            case 5:
                host.Advance(static_cast<long>(in.Next()) * 30);
                break;
            default: {
                std::uint8_t chunk[8];
                const std::size_t count = in.Next() % 9;
                for (std::size_t i = 0; i < count; ++i) chunk[i] = in.Next();
                host.ChunkArrives();
                controller.OnComReceived(chunk, count);
                break;
            }
        }
        host.CheckAfterEvent();
    }
    return 0;
}
