// The Telnet codec of rfc2217:// ports, bytes in and out, no socket.

#include "telnet_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = TelnetCodec::Bytes;
// Aliases that let the byte lists below read like the stream itself.
constexpr std::uint8_t IAC = TelnetCodec::IAC, WILL = TelnetCodec::WILL, WONT = TelnetCodec::WONT, DO = TelnetCodec::DO,
                       DONT = TelnetCodec::DONT, SB = TelnetCodec::SB, SE = TelnetCodec::SE;
// ECHO_OPTION is written out as a plain 1 because it plays the option the codec must turn down.
constexpr std::uint8_t BINARY = TelnetCodec::BINARY, SGA = TelnetCodec::SUPPRESS_GO_AHEAD,
                       COM = TelnetCodec::COM_PORT_OPTION, ECHO_OPTION = 1;

// Seven bytes become ten, since each of the three 0xFF is doubled. The 0x0D 0x00 pair must come
// through untouched: a codec that treated it as a Telnet line ending would lose the zero.
TEST(TelnetCodec, DataBytesTravelWithTheEscapeDoubled) {
    const Bytes data = {0x41, 0xFF, 0x0D, 0x00, 0x0A, 0xFF, 0xFF};
    const Bytes encoded = TelnetCodec::Encode(data.data(), data.size());
    EXPECT_EQ(encoded, (Bytes{0x41, 0xFF, 0xFF, 0x0D, 0x00, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF}));

    // Back again, in every split of the stream into two pieces.
    for (std::size_t split = 0; split <= encoded.size(); ++split) {
        // A fresh codec for each split, because a codec keeps its parsing state between calls. A
        // split at 2 falls inside the first doubled 0xFF, so the first call must remember the
        // pending escape and the second must finish it. Splits at 0 and 10 hand over one empty
        // piece.
        TelnetCodec codec;
        Bytes decoded, replies;
        codec.Decode(encoded.data(), split, decoded, replies);
        // Both calls write to the same vectors, so the comparison holds only if Decode appends
        // instead of replacing.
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
    // Each row gives the server's bytes, the exact replies and whether the port is ready
    // afterwards. The third row never mentions SGA and still expects ready, so readiness must not
    // wait for that option. In the second row WILL is answered by DONT and DO by WONT, while the
    // closing DONT gets nothing, as answering a refusal could go round forever.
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
        // The offer comes first, so that the server's DO and WILL count as answers to it and not
        // as new requests that need a reply.
        codec.Offer();
        Bytes data, replies;
        codec.Decode(c.fromServer.data(), c.fromServer.size(), data, replies);
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(codec.Ready(), c.ready);
        // Only the last row ends in 0x42, its one data byte. The 107 and 0 inside its
        // subnegotiation must not show up beside it.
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
    // Only a part of the message is checked, so its wording may change as long as it names the
    // standard.
    EXPECT_NE(codec.Refusal().find("RFC 2217"), std::string::npos) << codec.Refusal();
}

// The server's answer to one line setting.
Bytes Answer(std::uint8_t command, const Bytes& value) {
    // The command byte sits at index 3, which the refusal test uses to tell answers apart. Value
    // bytes are copied as they are, so a value holding 0xFF would have to arrive here already
    // doubled.
    Bytes sub = {IAC, SB, COM, static_cast<std::uint8_t>(TelnetCodec::SERVER_OFFSET + command)};
    for (const std::uint8_t b : value) sub.push_back(b);
    sub.push_back(IAC);
    sub.push_back(SE);
    return sub;
}

// The server's answers to the line's format, as a server that agrees sends them.
std::vector<Bytes> AgreeingAnswers() {
    // The baud value 0x4B00 is 75 * 256 = 19200, the speed the tests ask for. Keep the order:
    // baud, data bits, parity, stop bits, flow. Another test picks the answers out by index.
    return {Answer(TelnetCodec::SET_BAUDRATE, {0x00, 0x00, 0x4B, 0x00}), Answer(TelnetCodec::SET_DATASIZE, {8}),
            Answer(TelnetCodec::SET_PARITY, {1}), Answer(TelnetCodec::SET_STOPSIZE, {1}),
            Answer(TelnetCodec::SET_CONTROL, {1})};
}

TEST(TelnetCodec, LineSettingsAreConfirmedByTheirAnswers) {
    TelnetCodec codec;
    // The call returns the requests to send and also makes the codec start expecting their
    // answers.
    const Bytes settings = codec.LineSettings(19200);
    // 19200 baud as four big-endian bytes, inside its subnegotiation.
    const Bytes baud = {IAC, SB, COM, TelnetCodec::SET_BAUDRATE, 0x00, 0x00, 0x4B, 0x00, IAC, SE};
    // A search instead of a comparison, so the other settings may stand before or after this one.
    EXPECT_TRUE(std::search(settings.begin(), settings.end(), baud.begin(), baud.end()) != settings.end());

    Bytes data, replies;
    for (const Bytes& answer : AgreeingAnswers()) codec.Decode(answer.data(), answer.size(), data, replies);
    EXPECT_EQ(codec.Unconfirmed(), "") << "speed, data bits, parity, stop bits and flow control";
    EXPECT_EQ(codec.Refusal(), "");
    EXPECT_TRUE(data.empty());
}

// An answer confirms the setting it names and no other, and only once the
// settings were asked for: the open waits for the first one unconfirmed.
TEST(TelnetCodec, EachLineSettingIsConfirmedByItsOwnAnswer) {
    const std::vector<Bytes> agreeing = AgreeingAnswers();
    // These names rest on the order in which AgreeingAnswers lists its entries.
    const Bytes& baud = agreeing[0];
    const Bytes& dataBits = agreeing[1];
    const Bytes& parity = agreeing[2];
    const Bytes& stopBits = agreeing[3];
    const Bytes& flow = agreeing[4];
    const Bytes purged = Answer(TelnetCodec::PURGE_DATA, {TelnetCodec::PURGE_BOTH});
    struct Case {
        const char* name;
        std::vector<Bytes> beforeAsked, afterAsked;
        std::string unconfirmed;
    };
    // Several rows send at least as many answers as there are settings, so a codec that merely
    // counted them would fail. Eight baud answers still leave the data bits open, and a doubled
    // flow answer does not stand in for the parity. The modem line answers share SET_CONTROL with
    // flow control, so there the value has to be looked at, not just the command.
    const Case cases[] = {
        {"nothing answered", {}, {}, "the baud rate"},
        {"every setting, in another order, with the purge first",
         {},
         {purged, flow, stopBits, parity, dataBits, baud},
         ""},
        {"the baud answer repeated for every request", {}, std::vector<Bytes>(8, baud), "the data bits"},
        {"all but the parity", {}, {baud, dataBits, stopBits, flow, flow}, "the parity"},
        {"all but the stop bits", {}, {baud, dataBits, parity, parity, flow}, "the stop bits"},
        {"the modem lines and the purge answered, not the flow",
         {},
         {baud, dataBits, parity, stopBits, Answer(TelnetCodec::SET_CONTROL, {TelnetCodec::CONTROL_DTR_ON}),
          Answer(TelnetCodec::SET_CONTROL, {TelnetCodec::CONTROL_RTS_ON}), purged},
         "the flow control"},
        {"answers before the settings were asked", agreeing, {}, "the baud rate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TelnetCodec codec;
        Bytes data, replies;
        // Answers decoded before LineSettings must leave no trace: even a full agreeing set still
        // ends with the baud rate unconfirmed.
        for (const Bytes& answer : c.beforeAsked) codec.Decode(answer.data(), answer.size(), data, replies);
        codec.LineSettings(19200);
        for (const Bytes& answer : c.afterAsked) codec.Decode(answer.data(), answer.size(), data, replies);
        EXPECT_EQ(codec.Unconfirmed(), c.unconfirmed);
        EXPECT_EQ(codec.Refusal(), "");
        EXPECT_TRUE(data.empty());
        EXPECT_TRUE(replies.empty());
    }
}

TEST(TelnetCodec, AnAnswerWithAnotherLineThanAskedIsARefusal) {
    struct Case {
        Bytes answer;
        std::string refusal;
    };
    // The value 0x012C is 300. A single byte where four belong is reported as unreadable, not as a
    // number, while four zero bytes are a readable 0. Parity 3 has a name, even; 200 has none and
    // is shown as its number.
    const Case cases[] = {
        {Answer(TelnetCodec::SET_BAUDRATE, {0x00, 0x00, 0x01, 0x2C}), "the server set 300 baud, not 19200"},
        {Answer(TelnetCodec::SET_BAUDRATE, {0, 0, 0, 0}), "the server set 0 baud, not 19200"},
        {Answer(TelnetCodec::SET_BAUDRATE, {0x4B}), "the server set an unreadable baud, not 19200"},
        {Answer(TelnetCodec::SET_DATASIZE, {99}), "the server set 99 data bits, not 8"},
        {Answer(TelnetCodec::SET_DATASIZE, {5}), "the server set 5 data bits, not 8"},
        {Answer(TelnetCodec::SET_PARITY, {3}), "the server set parity even, not none"},
        {Answer(TelnetCodec::SET_PARITY, {200}), "the server set parity 200, not none"},
        {Answer(TelnetCodec::SET_STOPSIZE, {2}), "the server set 2 stop bits, not 1"},
        {Answer(TelnetCodec::SET_CONTROL, {TelnetCodec::CONTROL_XON_XOFF}),
         "the server set XON/XOFF flow control, not none"},
        {Answer(TelnetCodec::SET_CONTROL, {TelnetCodec::CONTROL_HARDWARE}),
         "the server set hardware flow control, not none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refusal);
        TelnetCodec codec;
        codec.LineSettings(19200);
        Bytes data, replies;
        // One answer is swapped and the other four agree. In the baud rows the odd answer comes
        // first, so the refusal must also outlast the four agreeing answers that follow it.
        for (const Bytes& agreeing : AgreeingAnswers()) {
            // The odd answer in place of the agreeing one to the same setting.
            const Bytes& sent = agreeing[3] == c.answer[3] ? c.answer : agreeing;
            codec.Decode(sent.data(), sent.size(), data, replies);
        }
        EXPECT_EQ(codec.Refusal(), c.refusal);
    }
}

}  // namespace
