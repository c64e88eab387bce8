#include "bounded_read.h"

#include <algorithm>
#include <string>

#include "console.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
// Beyond what the file was said to hold, the buffer grows by this much at a time.
constexpr std::size_t kReadStep = kMiB;

}  // namespace

Result<std::vector<std::uint8_t>> TooLarge(std::size_t limit) {
    const std::string size =
        limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB" : std::to_string(limit) + " bytes";
    return Result<std::vector<std::uint8_t>>::Failure("over " + size, kFileTooLarge);
}

Result<std::vector<std::uint8_t>> ReadBounded(std::uint64_t sizeSaid, std::size_t limit, const ReadSome& read) {
    if (sizeSaid > limit) return TooLarge(limit);
    // One byte beyond what the file holds, so that its end is seen without growing.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(sizeSaid) + 1);
    std::size_t size = 0;
    for (;;) {
        if (size == bytes.size()) {
            if (size > limit) return TooLarge(limit);
            bytes.resize(std::min(size + kReadStep, limit + 1));
        }
        const auto got = read(bytes.data() + size, std::min(bytes.size() - size, kReadStep));
        if (!got) return Result<std::vector<std::uint8_t>>::Failure(got.Reason());
        if (*got == 0) break;
        size += *got;
    }
    bytes.resize(size);
    return bytes;
}
