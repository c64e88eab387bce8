// The Telnet codec of rfc2217:// ports fed a server's bytes of any kind, in
// two pieces split where the input says, and the input's data sent through
// it both ways. What must hold: data comes back as it went, and nothing the
// server sends makes the codec keep or answer more than it was given.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "telnet_codec.h"

namespace {

void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t split = data[0] % size;

    // As a server's stream, in two pieces.
    TelnetCodec codec;
    codec.Offer();
    codec.LineSettings(19200);
    TelnetCodec::Bytes lineData, replies;
    codec.Decode(data, split, lineData, replies);
    codec.Decode(data + split, size - split, lineData, replies);
    Check(lineData.size() <= size, "more line data than bytes received");
    // Each negotiation of three bytes gets one reply of three at most.
    Check(replies.size() <= size, "more replies than bytes received");

    // As line data: through the encoder and back, split anywhere.
    const TelnetCodec::Bytes encoded = TelnetCodec::Encode(data, size);
    TelnetCodec peer;
    TelnetCodec::Bytes back, none;
    const std::size_t at = split * encoded.size() / size;
    peer.Decode(encoded.data(), at, back, none);
    peer.Decode(encoded.data() + at, encoded.size() - at, back, none);
    Check(back.size() == size && std::equal(back.begin(), back.end(), data), "line data altered on the way");
    Check(none.empty(), "line data answered as if it were negotiation");
    return 0;
}
