// brivane-soak [UPDATES]: back-to-back updates (default 300) from one
// long-lived updater, one job after another on one event loop, through one
// long-running simulated device with faults mixed in. Prints the process's
// resident memory, descriptors and threads after a warm-up and at the end,
// and fails if any of them grew or an update ended otherwise than its fault says.

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "device_simulator.h"
#include "event_loop.h"
#include "flash_job.h"
#include "protocol.h"

namespace {

struct Resources {
    long rssKiB = 0;
    int descriptors = 0;
    int threads = 0;
};

int Entries(const char* folder) {
    int count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

Resources Measure() {
    Resources r;
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    r.rssKiB = resident * ::sysconf(_SC_PAGESIZE) / 1024;
    r.descriptors = Entries("/proc/self/fd") - 1;  // less the one reading the folder
    r.threads = Entries("/proc/self/task");
    return r;
}

// The fault of update i, and the outcome it must have: mostly clean updates,
// a resend, the fourth error, a write error, and now and then (a second each)
// an update ended by the reply time-out.
UpdateOutcome Fault(int i, DeviceOptions& options) {
    if (i % 50 == 49) {
        options.silentFrom = 10;
        return UpdateOutcome::TimedOut;
    }
    if (i % 50 == 24) {
        options.replies[4] = {0x55};  // garbage: listed and counted, but not resent
        return UpdateOutcome::TimedOut;
    }
    switch (i % 8) {
        case 3:
            options.replies[5] = {REPLY_CRC_ERROR};  // resent, then accepted
            return UpdateOutcome::Success;
        case 5:
            options.replies[2] = {REPLY_CRC_ERROR, REPLY_ADDRESS_ERROR, REPLY_SIGNATURE_ERROR, REPLY_CRC_ERROR};
            return UpdateOutcome::DeviceErrors;
        case 7:
            options.replies[9] = {REPLY_WRITE_ERROR};
            return UpdateOutcome::DeviceErrors;
        default:
            return UpdateOutcome::Success;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int updates = argc > 1 ? std::atoi(argv[1]) : 300;
    if (updates < 1) {
        std::fprintf(stderr, "usage: brivane-soak [UPDATES]\n");
        return 2;
    }
    auto image = std::make_unique<FirmwareImage>();
    image->iLength = 20;
    for (int i = 0; i < image->iLength; ++i)
        image->blocks[static_cast<std::size_t>(i)].fill(static_cast<std::uint8_t>(i));

    DeviceSimulator device;
    if (!device.Start()) {
        std::fprintf(stderr, "brivane-soak: %s\n", device.Error().c_str());
        return 1;
    }
    EventLoop loop;
    FlashObserver quiet;
    int wrong = 0;
    auto run = [&](int i) {
        DeviceOptions options;
        const UpdateOutcome expected = Fault(i, options);
        device.Reconfigure(options);
        FlashJob job(device.PortPath(), *image, loop, quiet);
        job.Start(0);
        loop.RunUntil([&] { return job.Done(); }, std::chrono::seconds(30));
        if (job.Outcome() != expected) {
            std::fprintf(stderr, "update %d: outcome %d, expected %d\n", i, static_cast<int>(job.Outcome()),
                         static_cast<int>(expected));
            ++wrong;
        }
    };

    // Warm-up: the allocator's and the loop's first growth is not a leak.
    const int warmUp = std::min(10, updates);
    for (int i = 0; i < warmUp; ++i) run(i);
    const Resources start = Measure();
    for (int i = warmUp; i < updates + warmUp; ++i) run(i);
    const Resources end = Measure();

    std::printf("%d updates after %d to warm up; %d ended otherwise than their fault says\n", updates, warmUp, wrong);
    std::printf("resident memory: %ld KiB -> %ld KiB\n", start.rssKiB, end.rssKiB);
    std::printf("descriptors:     %d -> %d\n", start.descriptors, end.descriptors);
    std::printf("threads:         %d -> %d\n", start.threads, end.threads);
    // A few pages of slack for the allocator; a leak of one update's buffers a time passes it soon.
    const bool grew =
        end.rssKiB > start.rssKiB + 512 || end.descriptors > start.descriptors || end.threads > start.threads;
    if (grew) std::printf("brivane-soak: resources grew\n");
    return grew || wrong > 0 ? 1 : 0;
}
