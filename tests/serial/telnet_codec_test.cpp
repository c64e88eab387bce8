// The Telnet codec of rfc2217:// ports, bytes in and out, no socket.

#include "telnet_codec.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Bytes = TelnetCodec::Bytes;
constexpr std::uint8_t IAC = TelnetCodec::IAC, WILL = TelnetCodec::WILL, WONT = TelnetCodec::WONT, DO = TelnetCodec::DO,
                       DONT = TelnetCodec::DONT, SB = TelnetCodec::SB, SE = TelnetCodec::SE;
constexpr std::uint8_t BINARY = TelnetCodec::BINARY, SGA = TelnetCodec::SUPPRESS_GO_AHEAD,
                       COM = TelnetCodec::COM_PORT_OPTION, ECHO_OPTION = 1;

TEST(TelnetCodec, DataBytesTravelWithTheEscapeDoubled) {
    const Bytes data = {0x41, 0xFF, 0x0D, 0x00, 0x0A, 0xFF, 0xFF};
    const Bytes encoded = TelnetCodec::Encode(data.data(), data.size());
    EXPECT_EQ(encoded, (Bytes{0x41, 0xFF, 0xFF, 0x0D, 0x00, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF}));

    // Back again, in every split of the stream into two pieces.
    for (std::size_t split = 0; split <= encoded.size(); ++split) {
        TelnetCodec codec;
        Bytes decoded, replies;
        codec.Decode(encoded.data(), split, decoded, replies);
        codec.Decode(encoded.data() + split, encoded.size() - split, decoded, replies);
        EXPECT_EQ(decoded, data) << "split at " << split;
        EXPECT_TRUE(replies.empty());
    }
}

TEST(TelnetCodec, NegotiationAnswersOnceAndRefusesWhatItDoesNotSpeak) {
    struct Case {
        const char* name;
        Bytes fromServer;
        Bytes replies;
        bool ready;
    };
    const Case cases[] = {
        {"answers to our offer need no reply",
         {IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, COM, IAC, WILL, SGA, IAC, DO, SGA},
         {},
         true},
        {"an option we do not speak is refused, its refusal left unanswered",
         {IAC, WILL, ECHO_OPTION, IAC, DO, ECHO_OPTION, IAC, DONT, ECHO_OPTION},
         {IAC, DONT, ECHO_OPTION, IAC, WONT, ECHO_OPTION},
         false},
        {"a request already in force gets no second answer",
         {IAC, DO, BINARY, IAC, DO, BINARY, IAC, WILL, BINARY, IAC, DO, COM},
         {},
         true},
        {"commands without options and subnegotiations carry no data",
         {IAC, 241, IAC, SB, COM, 107, 0, IAC, SE, 0x42},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetCodec codec;
        codec.Offer();
        Bytes data, replies;
        codec.Decode(c.fromServer.data(), c.fromServer.size(), data, replies);
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(codec.Ready(), c.ready);
        EXPECT_EQ(data, c.fromServer.back() == 0x42 ? Bytes{0x42} : Bytes{});
    }
}

TEST(TelnetCodec, AServerWithoutTheComPortOptionIsNamed) {
    TelnetCodec codec;
    codec.Offer();
    const Bytes refusal = {IAC, DONT, COM};
    Bytes data, replies;
    codec.Decode(refusal.data(), refusal.size(), data, replies);
    EXPECT_FALSE(codec.Ready());
    EXPECT_NE(codec.Refusal().find("RFC 2217"), std::string::npos) << codec.Refusal();
}

TEST(TelnetCodec, LineSettingsAreConfirmedByTheirFourAnswers) {
    int expected = 0;
    const Bytes settings = TelnetCodec::LineSettings(19200, expected);
    // 19200 baud as four big-endian bytes, inside its subnegotiation.
    const Bytes baud = {IAC, SB, COM, TelnetCodec::SET_BAUDRATE, 0x00, 0x00, 0x4B, 0x00, IAC, SE};
    EXPECT_TRUE(std::search(settings.begin(), settings.end(), baud.begin(), baud.end()) != settings.end());

    TelnetCodec codec;
    Bytes data, replies;
    for (std::uint8_t answer = 101; answer <= 105; ++answer) {
        const Bytes sub = {IAC, SB, COM, answer, 1, IAC, SE};
        codec.Decode(sub.data(), sub.size(), data, replies);
    }
    EXPECT_EQ(codec.SettingsAnswered(), expected) << "speed, data bits, parity, stop bits; not the control";
    EXPECT_TRUE(data.empty());
}

}  // namespace
