// The Telnet codec of rfc2217:// ports, bytes in and out, no socket.

#include "telnet_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// The server's answers to the line's format, as a server that agrees sends them.
std::vector<Bytes> AgreeingAnswers() {
    const std::uint8_t offset = TelnetCodec::SERVER_OFFSET;
    return {
        {IAC, SB, COM, static_cast<std::uint8_t>(offset + TelnetCodec::SET_BAUDRATE), 0x00, 0x00, 0x4B, 0x00, IAC, SE},
        {IAC, SB, COM, static_cast<std::uint8_t>(offset + TelnetCodec::SET_DATASIZE), 8, IAC, SE},
        {IAC, SB, COM, static_cast<std::uint8_t>(offset + TelnetCodec::SET_PARITY), 1, IAC, SE},
        {IAC, SB, COM, static_cast<std::uint8_t>(offset + TelnetCodec::SET_STOPSIZE), 1, IAC, SE},
        {IAC, SB, COM, static_cast<std::uint8_t>(offset + TelnetCodec::SET_CONTROL), 1, IAC, SE}};
}

TEST(TelnetCodec, LineSettingsAreConfirmedByTheirFourAnswers) {
    TelnetCodec codec;
    int expected = 0;
    const Bytes settings = codec.LineSettings(19200, expected);
    // 19200 baud as four big-endian bytes, inside its subnegotiation.
    const Bytes baud = {IAC, SB, COM, TelnetCodec::SET_BAUDRATE, 0x00, 0x00, 0x4B, 0x00, IAC, SE};
    EXPECT_TRUE(std::search(settings.begin(), settings.end(), baud.begin(), baud.end()) != settings.end());

    Bytes data, replies;
    for (const Bytes& answer : AgreeingAnswers()) codec.Decode(answer.data(), answer.size(), data, replies);
    EXPECT_EQ(codec.SettingsAnswered(), expected) << "speed, data bits, parity, stop bits; not the control";
    EXPECT_EQ(codec.Refusal(), "");
    EXPECT_TRUE(data.empty());
}

TEST(TelnetCodec, AnAnswerWithAnotherLineThanAskedIsARefusal) {
    const std::uint8_t offset = TelnetCodec::SERVER_OFFSET;
    const auto answer = [&](std::uint8_t command, const Bytes& value) {
        Bytes sub = {IAC, SB, COM, static_cast<std::uint8_t>(offset + command)};
        for (const std::uint8_t b : value) sub.push_back(b);
        sub.push_back(IAC);
        sub.push_back(SE);
        return sub;
    };
    struct Case {
        Bytes answer;
        std::string refusal;
    };
    const Case cases[] = {
        {answer(TelnetCodec::SET_BAUDRATE, {0x00, 0x00, 0x01, 0x2C}), "the server set 300 baud, not 19200"},
        {answer(TelnetCodec::SET_BAUDRATE, {0, 0, 0, 0}), "the server set 0 baud, not 19200"},
        {answer(TelnetCodec::SET_BAUDRATE, {0x4B}), "the server set an unreadable baud, not 19200"},
        {answer(TelnetCodec::SET_DATASIZE, {99}), "the server set 99 data bits, not 8"},
        {answer(TelnetCodec::SET_DATASIZE, {5}), "the server set 5 data bits, not 8"},
        {answer(TelnetCodec::SET_PARITY, {3}), "the server set parity even, not none"},
        {answer(TelnetCodec::SET_PARITY, {200}), "the server set parity 200, not none"},
        {answer(TelnetCodec::SET_STOPSIZE, {2}), "the server set 2 stop bits, not 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        TelnetCodec codec;
        int expected = 0;
        codec.LineSettings(19200, expected);
        Bytes data, replies;
        for (const Bytes& agreeing : AgreeingAnswers()) {
            // The odd answer in place of the agreeing one to the same setting.
            const Bytes& sent = agreeing[3] == c.answer[3] ? c.answer : agreeing;
            codec.Decode(sent.data(), sent.size(), data, replies);
        }
        EXPECT_EQ(codec.Refusal(), c.refusal);
    }
}

}  // namespace
