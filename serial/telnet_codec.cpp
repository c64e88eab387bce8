/*
 * Runs the client's half of a Telnet session with a serial port server. Offer marks options as
 * asked, and Decode walks the incoming bytes through a state machine, handing option verbs to
 * Negotiate and finished subnegotiations to EndSub. LineSettings clears the earlier confirmations
 * and stores the speed, EndSub then sets one bit per matching answer, and Unconfirmed reads those
 * bits. Mismatch words the first wrong answer for the refusal text. Offer has to come before the
 * server's option answers are decoded, and LineSettings before its setting answers, or they are
 * not recognised as answers.
 */
#include "telnet_codec.h"

#include <iterator>
#include <utility>

namespace {

// Frames one COM port command. For 19200 baud the bytes are 255 250 44 1, then 0 0 75 0, then 255
// 240.
void Sub(TelnetCodec::Bytes& out, std::uint8_t command, std::initializer_list<std::uint8_t> value) {
    out.insert(out.end(), {TelnetCodec::IAC, TelnetCodec::SB, TelnetCodec::COM_PORT_OPTION, command});
    for (const std::uint8_t b : value) {
        out.push_back(b);
        // A value byte of 255 is doubled, since a single one would be read as the start of the
        // closing IAC SE.
        if (b == TelnetCodec::IAC) out.push_back(b);
    }
    out.insert(out.end(), {TelnetCodec::IAC, TelnetCodec::SE});
}

// The line's settings that must each be confirmed by an answer of their own,
// in the order they are sent.
struct Setting {
    std::uint8_t command;
    const char* name;
};
// The position here is the setting's bit in m_confirmed, and also the order in which Unconfirmed
// names what is missing.
constexpr Setting kSettings[] = {{TelnetCodec::SET_BAUDRATE, "the baud rate"},
                                 {TelnetCodec::SET_DATASIZE, "the data bits"},
                                 {TelnetCodec::SET_PARITY, "the parity"},
                                 {TelnetCodec::SET_STOPSIZE, "the stop bits"},
                                 {TelnetCodec::SET_CONTROL, "the flow control"}};

// The control command also sets the modem lines, break and the inbound flow:
// only an answer with the flow of the line (outbound or both ways) speaks of it.
bool IsLineFlow(std::uint8_t control) {
    return control == TelnetCodec::CONTROL_NO_FLOW || control == TelnetCodec::CONTROL_XON_XOFF ||
           control == TelnetCodec::CONTROL_HARDWARE || control == TelnetCodec::CONTROL_DCD_FLOW ||
           control == TelnetCodec::CONTROL_DSR_FLOW;
}

}  // namespace

TelnetCodec::Bytes TelnetCodec::Offer() {
    // With asked set, Negotiate takes the server's agreement as the answer to this offer and sends
    // nothing back.
    for (Option* asked : {&m_binaryIn, &m_binaryOut, &m_sgaIn, &m_sgaOut, &m_comPort}) asked->asked = true;
    return {IAC, WILL, BINARY,         IAC, DO, BINARY, IAC, WILL, SUPPRESS_GO_AHEAD, IAC, DO, SUPPRESS_GO_AHEAD,
            IAC, WILL, COM_PORT_OPTION};
}

TelnetCodec::Bytes TelnetCodec::LineSettings(std::uint32_t baud) {
    // EndSub ignores every answer while this is 0, and Mismatch compares the server's speed with
    // it.
    m_askedBaud = baud;
    // Confirmations of an earlier request must not count for this one.
    m_confirmed = 0;
    Bytes out;
    // The speed travels as four bytes, highest first; the casts keep the low eight bits of each
    // shift, so 19200 gives 0, 0, 75, 0.
    Sub(out, SET_BAUDRATE,
        {static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
         static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)});
    Sub(out, SET_DATASIZE, {8});
    Sub(out, SET_PARITY, {PARITY_NONE});
    Sub(out, SET_STOPSIZE, {STOPSIZE_1});
    // Three requests share this command, but only the flow value can confirm the setting: EndSub
    // passes over answers carrying the DTR or RTS values.
    Sub(out, SET_CONTROL, {CONTROL_NO_FLOW});
    Sub(out, SET_CONTROL, {CONTROL_DTR_ON});
    Sub(out, SET_CONTROL, {CONTROL_RTS_ON});
    // Servers answer the modem lines and the purge only where the device has
    // them: those are not waited for.
    Sub(out, PURGE_DATA, {PURGE_BOTH});
    return out;
}

TelnetCodec::Bytes TelnetCodec::DropModemLines() {
    Bytes out;
    Sub(out, SET_CONTROL, {CONTROL_DTR_OFF});
    Sub(out, SET_CONTROL, {CONTROL_RTS_OFF});
    return out;
}

TelnetCodec::Bytes TelnetCodec::Encode(const std::uint8_t* bytes, std::size_t count) {
    Bytes out;
    // Leaves room for eight doubled bytes before the vector has to grow.
    out.reserve(count + 8);
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == IAC) out.push_back(IAC);
    }
    return out;
}

// The state, the pending verb and the partial subnegotiation live in members, so a sequence may be
// split anywhere: a call ending in 255 251 leaves the option byte to the next call.
void TelnetCodec::Decode(const std::uint8_t* bytes, std::size_t count, Bytes& data, Bytes& replies) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = bytes[i];
        switch (m_state) {
            case State::Data:
                if (b == IAC) {
                    m_state = State::Command;
                } else {
                    data.push_back(b);
                }
                break;
            case State::Command:
                if (b == IAC) {
                    // A doubled 255 is one data byte, the reverse of Encode.
                    data.push_back(IAC);
                    m_state = State::Data;
                } else if (b == WILL || b == WONT || b == DO || b == DONT) {
                    m_verb = b;
                    m_state = State::Option;
                } else if (b == SB) {
                    // Leftovers of the previous subnegotiation would otherwise stand before this
                    // one's option byte.
                    m_sub.clear();
                    m_state = State::Sub;
                } else {
                    m_state = State::Data;  // NOP, GA and the like carry nothing for us
                }
                break;
            case State::Option:
                Negotiate(m_verb, b, replies);
                m_state = State::Data;
                break;
            case State::Sub:
                if (b == IAC) {
                    m_state = State::SubCommand;
                } else if (m_sub.size() < 64) {
                    m_sub.push_back(b);  // the server's answers are short; the rest is dropped
                }
                break;
            case State::SubCommand:
                if (b == SE) {
                    EndSub();
                    m_state = State::Data;
                } else {
                    // A doubled 255 inside a subnegotiation is one value byte, under the same
                    // 64-byte cap. Another byte after IAC is dropped together with it, and
                    // collecting goes on.
                    if (b == IAC && m_sub.size() < 64) m_sub.push_back(IAC);
                    m_state = State::Sub;
                }
                break;
        }
    }
}

TelnetCodec::Option* TelnetCodec::Theirs(std::uint8_t option) {
    // What the server sends: binary, without go-aheads.
    return option == BINARY ? &m_binaryIn : option == SUPPRESS_GO_AHEAD ? &m_sgaIn : nullptr;
}

TelnetCodec::Option* TelnetCodec::Ours(std::uint8_t option) {
    // What we send: binary, without go-aheads, and the COM port option.
    return option == BINARY              ? &m_binaryOut
           : option == SUPPRESS_GO_AHEAD ? &m_sgaOut
           : option == COM_PORT_OPTION   ? &m_comPort
                                         : nullptr;
}

// WILL and WONT speak of the server's side and are answered with DO or DONT; DO and DONT speak of
// ours and are answered with WILL or WONT. So WILL 1, an option not in Theirs, gets DONT 1.
void TelnetCodec::Negotiate(std::uint8_t verb, std::uint8_t option, Bytes& replies) {
    const bool theirs = verb == WILL || verb == WONT;
    const bool enable = verb == WILL || verb == DO;
    Option* known = theirs ? Theirs(option) : Ours(option);
    const std::uint8_t yes = theirs ? DO : WILL, no = theirs ? DONT : WONT;
    auto reply = [&](std::uint8_t answer) { replies.insert(replies.end(), {IAC, answer, option}); };
    if (!known) {
        if (enable) reply(no);  // an option we do not speak; a refusal needs no answer
        return;
    }
    const bool wasAsked = known->asked;
    // The request is used up by its first answer; a later change from the server is a request of
    // its own and may need a reply.
    known->asked = false;
    if (enable) {
        // After Offer, the first DO 44 only sets agreed. A repeated DO 44 finds it already in
        // force, so neither is answered.
        if (!known->agreed && !wasAsked) reply(yes);
        known->agreed = true;
        return;
    }
    if (option == BINARY) m_refusal = "the server refuses binary data";
    if (option == COM_PORT_OPTION) m_refusal = "the server does not speak RFC 2217 (COM-PORT-OPTION refused)";
    // Only the withdrawal of an option in force is acknowledged; a refusal of our own request ends
    // the exchange.
    if (known->agreed && !wasAsked) reply(no);
    known->agreed = false;
}

void TelnetCodec::EndSub() {
    // Only answers to the settings sent count, each for its own setting alone:
    // a server that repeats one answer has confirmed that one only.
    if (m_askedBaud == 0 || m_sub.size() < 2 || m_sub[0] != COM_PORT_OPTION || m_sub[1] < SERVER_OFFSET) return;
    // An answer numbered 103 belongs to command 3, the parity.
    const auto command = static_cast<std::uint8_t>(m_sub[1] - SERVER_OFFSET);
    const Bytes value(m_sub.begin() + 2, m_sub.end());
    // An answer of 8, DTR raised, is passed over here; taken as a flow value it would be reported
    // as a mismatch.
    if (command == SET_CONTROL && (value.size() != 1 || !IsLineFlow(value[0]))) return;
    for (std::size_t i = 0; i < std::size(kSettings); ++i) {
        if (kSettings[i].command != command) continue;
        // A server that agrees to another line would have the update run over it.
        std::string mismatch = Mismatch(command, value);
        if (mismatch.empty()) {
            // Parity stands third and sets bit value 4; all five settings together make 31.
            // Answers to commands outside the table, such as the purge, leave the loop without
            // effect.
            m_confirmed |= 1u << i;
        } else if (m_refusal.empty()) {
            m_refusal = std::move(mismatch);
        }
        return;
    }
}

std::string TelnetCodec::Unconfirmed() const {
    for (std::size_t i = 0; i < std::size(kSettings); ++i) {
        // The shift binds tighter than the mask, so this tests bit i alone.
        if (!(m_confirmed & 1u << i)) return kSettings[i].name;
    }
    return {};
}

std::string TelnetCodec::Mismatch(std::uint8_t command, const Bytes& value) const {
    // Words a one-byte value: its name if the table has one, else its number, and "?" for any
    // other length. Stop size 3 becomes "1.5", parity 7 stays "7". With a count of 0 the table is
    // never touched, which is why the data bits may pass null.
    const auto one = [&](const char* const* names, std::size_t count) {
        if (value.size() != 1) return std::string("?");
        return value[0] < count && names[value[0]] ? std::string(names[value[0]]) : std::to_string(value[0]);
    };
    switch (command) {
        case SET_BAUDRATE: {
            std::uint32_t baud = 0;
            // The bytes 0 0 37 128 add up to 9600; the length is checked afterwards, so a short or
            // long value cannot pass as a match.
            for (const std::uint8_t b : value) baud = baud << 8 | b;
            if (value.size() == 4 && baud == m_askedBaud) return {};
            return "the server set " + (value.size() == 4 ? std::to_string(baud) : std::string("an unreadable")) +
                   " baud, not " + std::to_string(m_askedBaud);
        }
        case SET_DATASIZE:
            if (value.size() == 1 && value[0] == 8) return {};
            return "the server set " + one(nullptr, 0) + " data bits, not 8";
        case SET_PARITY: {
            static const char* const kParity[] = {nullptr, "none", "odd", "even", "mark", "space"};
            if (value.size() == 1 && value[0] == PARITY_NONE) return {};
            return "the server set parity " + one(kParity, std::size(kParity)) + ", not none";
        }
        case SET_STOPSIZE: {
            static const char* const kStop[] = {nullptr, "1", "2", "1.5"};
            if (value.size() == 1 && value[0] == STOPSIZE_1) return {};
            return "the server set " + one(kStop, std::size(kStop)) + " stop bits, not 1";
        }
        case SET_CONTROL: {
            if (value.size() == 1 && value[0] == CONTROL_NO_FLOW) return {};
            const std::uint8_t flow = value.size() == 1 ? value[0] : 0;
            const char* name = flow == CONTROL_XON_XOFF   ? "XON/XOFF"
                               : flow == CONTROL_HARDWARE ? "hardware"
                               : flow == CONTROL_DCD_FLOW ? "DCD"
                               : flow == CONTROL_DSR_FLOW ? "DSR"
                                                          : "unknown";
            return std::string("the server set ") + name + " flow control, not none";
        }
        default:
            return {};
    }
}
