#pragma once
// The client side of Telnet with the COM-PORT-OPTION (RFC 2217), as a pure
// codec: bytes in, data and replies out, no socket. BINARY is asked for both
// ways so that no data byte is altered, SUPPRESS-GO-AHEAD both ways, and the
// COM port option from our side; everything else is refused. Data bytes 0xFF
// travel doubled.

#include <cstdint>
#include <string>
#include <vector>

class TelnetCodec {
public:
    using Bytes = std::vector<std::uint8_t>;

    static constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
    static constexpr std::uint8_t BINARY = 0, SUPPRESS_GO_AHEAD = 3, COM_PORT_OPTION = 44;
    // COM-PORT-OPTION commands from the client; the server answers each + 100.
    static constexpr std::uint8_t SET_BAUDRATE = 1, SET_DATASIZE = 2, SET_PARITY = 3, SET_STOPSIZE = 4, SET_CONTROL = 5,
                                  PURGE_DATA = 12, SERVER_OFFSET = 100;
    static constexpr std::uint8_t PARITY_NONE = 1, STOPSIZE_1 = 1, CONTROL_NO_FLOW = 1, CONTROL_XON_XOFF = 2,
                                  CONTROL_HARDWARE = 3, CONTROL_DTR_ON = 8, CONTROL_DTR_OFF = 9, CONTROL_RTS_ON = 11,
                                  CONTROL_RTS_OFF = 12, CONTROL_DCD_FLOW = 17, CONTROL_DSR_FLOW = 19, PURGE_BOTH = 3;

    // What the client says first: the options it wants.
    Bytes Offer();
    // The line as the device needs it: 19200 baud, 8N1, no flow control,
    // DTR and RTS raised, both buffers purged. Each answer is then checked
    // against it.
    Bytes LineSettings(std::uint32_t baud);
    // DTR and RTS dropped, as a closing port drops them.
    static Bytes DropModemLines();

    // Data for the line, with 0xFF doubled.
    static Bytes Encode(const std::uint8_t* bytes, std::size_t count);
    // Takes what the server sent, in pieces of any size: the line's data is
    // appended to data, what must be answered to replies.
    void Decode(const std::uint8_t* bytes, std::size_t count, Bytes& data, Bytes& replies);

    // Both ways binary and the COM port option taken: data may flow unaltered.
    bool Ready() const { return m_binaryIn.agreed && m_binaryOut.agreed && m_comPort.agreed; }
    // The first of the line's settings (speed, data bits, parity, stop bits,
    // flow control) that no answer to it has confirmed since they were sent,
    // in words ("the parity"); empty once the server confirmed each.
    std::string Unconfirmed() const;
    // Options the server refused that the line needs, or a line setting it
    // answered with another value than asked, in words; empty when none.
    const std::string& Refusal() const { return m_refusal; }

private:
    enum class State { Data, Command, Option, Sub, SubCommand };
    void Negotiate(std::uint8_t verb, std::uint8_t option, Bytes& replies);
    void EndSub();
    // What is wrong with the server's answer to a line setting; empty when it is what was asked.
    std::string Mismatch(std::uint8_t command, const Bytes& value) const;

    State m_state = State::Data;
    std::uint8_t m_verb = 0;
    Bytes m_sub;
    // Each option either way: in force, or asked for by us. An answer to our
    // own request, or a request already in force, gets no reply, so
    // negotiation never loops.
    struct Option {
        bool agreed = false;
        bool asked = false;
    };
    Option* Theirs(std::uint8_t option);
    Option* Ours(std::uint8_t option);
    Option m_binaryIn, m_binaryOut, m_sgaIn, m_sgaOut, m_comPort;
    unsigned m_confirmed = 0;       // a bit per line setting, in the order they are sent
    std::uint32_t m_askedBaud = 0;  // 0 until the line settings are sent
    std::string m_refusal;
};
