// RFC 2217 (Telnet COM port control) over a TCP stream: the opening
// negotiation that sets the far side's serial line, and the Telnet layer of
// every exchange - 0xFF data bytes doubled on the way out and undoubled on the
// way in, Telnet commands among the received bytes answered or dropped.
//
// State and buffers are fixed members: nothing is allocated per command.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace zm {
namespace transport {

class Rfc2217 {
public:
    // Negotiates binary mode and COM-PORT-OPTION on a fresh connection, sets
    // baud rate, 8 data bits, parity, stop bits and no flow control, and waits
    // up to timeoutMs for the server to confirm each setting. nullptr when the
    // line is set, else the cause for the log.
    const char* Start(platform::SerialHandle h, std::uint32_t baud,
                      const platform::LineSettings& line, std::uint32_t timeoutMs);
    // The cause Start and Await answer when the time ran out before the
    // server confirmed every setting (the server may only be held up).
    static const char* const kNotConfirmed;
    // Goes on waiting up to timeoutMs for the confirmations Start did not get.
    const char* Await(platform::SerialHandle h, std::uint32_t timeoutMs);

    // The exchange's operations, with the contracts of the serial channel.
    bool Purge(platform::SerialHandle h, std::uint32_t* error);
    bool Write(platform::SerialHandle h, const std::uint8_t* data, std::uint32_t n,
               std::uint32_t timeoutMs, std::uint32_t* error);
    int Read(platform::SerialHandle h, std::uint8_t* buf, std::uint32_t n, std::uint32_t timeoutMs,
             std::uint32_t* error);

private:
    enum class State : std::uint8_t { Data, Iac, Option, Sub, SubIac };

    void Reset();
    // Decodes raw bytes not yet looked at into out (at most n); answers the
    // data bytes delivered. out may be null to drop the data.
    std::uint32_t Decode(platform::SerialHandle h, std::uint8_t* out, std::uint32_t n);
    void OnOption(platform::SerialHandle h, std::uint8_t verb, std::uint8_t option);
    void OnSubnegotiation();
    bool Send(platform::SerialHandle h, const std::uint8_t* bytes, std::uint32_t n,
              std::uint32_t timeoutMs);

    static constexpr std::uint32_t kRawCap = 512;
    static constexpr std::uint32_t kSubCap = 16;

    std::uint8_t raw_[kRawCap] = {};
    std::uint32_t rawLength_ = 0;
    std::uint32_t rawPos_ = 0;
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::uint8_t sub_[kSubCap] = {};
    std::uint32_t subLength_ = 0;
    // Out: a frame with every byte doubled at worst.
    std::uint8_t out_[2 * 512] = {};

    // What the server has said during the opening.
    bool refused_ = false;          // WONT/DONT COM-PORT-OPTION
    bool comPortAccepted_ = false;  // the server's own WILL COM-PORT-OPTION answered
    std::uint8_t confirmed_ = 0;    // bit per setting confirmed (baud, size, parity, stop)
    std::uint32_t confirmedBaud_ = 0;
    std::uint8_t confirmedSize_ = 0;
    std::uint8_t confirmedParity_ = 0;
    std::uint8_t confirmedStop_ = 0;
    // What Start asked for.
    std::uint32_t wantedBaud_ = 0;
    std::uint8_t wantedParity_ = 0;
    std::uint8_t wantedStop_ = 0;
};

}  // namespace transport
}  // namespace zm
