// The Telnet layer of an RFC 2217 line.
#include "transport/rfc2217.h"

#include <cstring>

#include "transport/stream.h"

namespace zm {
namespace transport {

namespace {

// Telnet (RFC 854, 855) and COM-PORT-OPTION (RFC 2217) codes.
constexpr std::uint8_t kIac = 0xFF;
constexpr std::uint8_t kDont = 0xFE;
constexpr std::uint8_t kDo = 0xFD;
constexpr std::uint8_t kWont = 0xFC;
constexpr std::uint8_t kWill = 0xFB;
constexpr std::uint8_t kSb = 0xFA;
constexpr std::uint8_t kSe = 0xF0;
constexpr std::uint8_t kBinary = 0;
constexpr std::uint8_t kSuppressGoAhead = 3;
constexpr std::uint8_t kComPort = 44;
constexpr std::uint8_t kSetBaudRate = 1;
constexpr std::uint8_t kSetDataSize = 2;
constexpr std::uint8_t kSetParity = 3;
constexpr std::uint8_t kSetStopSize = 4;
constexpr std::uint8_t kSetControl = 5;
constexpr std::uint8_t kServerOffset = 100;  // a server's answer to command c is c + 100
constexpr std::uint8_t kNoFlowControl = 1;
// Longest wait to hand the server a 3-byte answer to one of its options.
constexpr std::uint32_t kOptionAnswerMs = 100;

// COM-PORT-OPTION values of the framing.
std::uint8_t ParityValue(platform::Parity p) {
    switch (p) {
    case platform::Parity::Odd: return 2;
    case platform::Parity::Even: return 3;
    case platform::Parity::None: break;
    }
    return 1;
}

// The options that Start offers. OnOption uses this to tell a DO that answers one of those offers
// from a request for something else, so the list must match the offers table.
bool OwnOption(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

// Appends a COM-PORT-OPTION subnegotiation, escaping its value bytes.
std::uint32_t PutSub(std::uint8_t* at, std::uint8_t command, const std::uint8_t* value,
                     std::uint32_t n) {
    // No bounds are checked: the buffer needs room for 6 + 2n bytes, the worst case with each
    // value byte doubled. A rate of 115200 is 00 01 C2 00 and gives FF FA 2C 01 00 01 C2 00 FF F0,
    // 10 bytes.
    std::uint32_t k = 0;
    at[k++] = kIac;
    at[k++] = kSb;
    at[k++] = kComPort;
    at[k++] = command;
    for (std::uint32_t i = 0; i < n; ++i) {
        at[k++] = value[i];
        if (value[i] == kIac) at[k++] = kIac;
    }
    at[k++] = kIac;
    at[k++] = kSe;
    return k;
}

}  // namespace

// A half-read command or an old confirmation bit would otherwise be taken as the new server's. The
// confirmed values may stay, since Await reads them only once all four bits are set again.
void Rfc2217::Reset() {
    rawLength_ = rawPos_ = 0;
    state_ = State::Data;
    subLength_ = 0;
    refused_ = false;
    comPortAccepted_ = false;
    confirmed_ = 0;
}

bool Rfc2217::Send(platform::SerialHandle h, const std::uint8_t* bytes, std::uint32_t n,
                   std::uint32_t timeoutMs) {
    std::uint32_t error = 0;
    return stream::Write(h, bytes, n, timeoutMs, &error);
}

const char* Rfc2217::Start(platform::SerialHandle h, std::uint32_t baud,
                           const platform::LineSettings& line, std::uint32_t timeoutMs) {
    Reset();
    // At most 57 bytes are used: 15 for the five offers, 14 for a rate whose four bytes are all
    // 0xFF, and 7 for each of the four one-byte settings.
    std::uint8_t msg[96];
    std::uint32_t k = 0;
    const std::uint8_t offers[][3] = {{kIac, kWill, kBinary},
                                      {kIac, kDo, kBinary},
                                      {kIac, kWill, kSuppressGoAhead},
                                      {kIac, kDo, kSuppressGoAhead},
                                      {kIac, kWill, kComPort}};
    for (const auto& o : offers) {
        std::memcpy(msg + k, o, 3);
        k += 3;
    }
    const std::uint8_t rate[4] = {
        static_cast<std::uint8_t>(baud >> 24), static_cast<std::uint8_t>(baud >> 16),
        static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)};
    const std::uint8_t size = 8;
    const std::uint8_t parity = ParityValue(line.parity);
    const std::uint8_t stop = line.stopBits == 2 ? 2 : 1;
    const std::uint8_t control = kNoFlowControl;
    k += PutSub(msg + k, kSetBaudRate, rate, 4);
    k += PutSub(msg + k, kSetDataSize, &size, 1);
    k += PutSub(msg + k, kSetParity, &parity, 1);
    k += PutSub(msg + k, kSetStopSize, &stop, 1);
    k += PutSub(msg + k, kSetControl, &control, 1);
    // Sending and waiting share one timeoutMs: with 1000 ms given and 200 spent on sending, Await
    // gets 800.
    const std::uint32_t start = platform::tick_ms();
    if (!Send(h, msg, k, timeoutMs)) return "the server closed the connection";
    wantedBaud_ = baud;
    wantedParity_ = parity;
    wantedStop_ = stop;
    const std::uint32_t spent = platform::tick_ms() - start;
    return Await(h, spent >= timeoutMs ? 0 : timeoutMs - spent);
}

// ReadyStream compares the returned pointer with this one, not the text, so a time-out must return
// this very constant.
const char* const Rfc2217::kNotConfirmed = "the server did not confirm the line settings";

// Bits already in confirmed_ are kept, so a second call waits only for the settings still missing.
// A refusal is looked at before the clock and is therefore reported even when the time has run out
// as well.
const char* Rfc2217::Await(platform::SerialHandle h, std::uint32_t timeoutMs) {
    const std::uint32_t start = platform::tick_ms();
    while (confirmed_ != 0x0F) {
        if (refused_) return "the server refuses COM port control (COM-PORT-OPTION)";
        const std::uint32_t elapsed = platform::tick_ms() - start;
        if (elapsed >= timeoutMs) return kNotConfirmed;
        std::uint32_t error = 0;
        const int got = stream::Read(h, raw_, kRawCap, timeoutMs - elapsed, &error);
        if (got < 0) return "the server closed the connection";
        rawLength_ = static_cast<std::uint32_t>(got);
        rawPos_ = 0;
        (void)Decode(h, nullptr, 0xFFFFFFFFu);  // data before the line is set is not a reply
    }
    // A refusal may arrive in the same read as the last confirmation, after which the check inside
    // the loop no longer runs.
    if (refused_) return "the server refuses COM port control (COM-PORT-OPTION)";
    // A confirmation carries the value the server settled on, which can differ from the one asked
    // for, so four set bits alone are not enough.
    if (confirmedBaud_ != wantedBaud_) return "the server did not take the baud rate";
    if (confirmedSize_ != 8) return "the server did not take 8 data bits";
    if (confirmedParity_ != wantedParity_) return "the server did not take the parity";
    if (confirmedStop_ != wantedStop_) return "the server did not take the stop bits";
    return nullptr;
}

void Rfc2217::OnOption(platform::SerialHandle h, std::uint8_t verb, std::uint8_t option) {
    // Our own options were offered at the start, so a DO or WILL for them is
    // an answer that needs none; anything else is declined.
    std::uint8_t reply[3] = {kIac, 0, option};
    switch (verb) {
    case kDo:
        if (OwnOption(option)) return;
        reply[1] = kWont;
        break;
    case kWill:
        if (option == kBinary || option == kSuppressGoAhead) return;
        // A server that offers COM port control itself is taken up on it.
        reply[1] = option == kComPort ? kDo : kDont;
        if (option == kComPort) {
            // Only the first WILL is answered, so a server that repeats it does not draw a DO each
            // time.
            if (comPortAccepted_) return;
            comPortAccepted_ = true;
        }
        break;
    case kDont:
    case kWont:
        // Await turns this flag into a failure. The refusal of another option changes nothing
        // here.
        if (option == kComPort) refused_ = true;
        return;
    default: return;
    }
    (void)Send(h, reply, 3, kOptionAnswerMs);
}

void Rfc2217::OnSubnegotiation() {
    // The bytes are the option, the command and then the value, so 3 is the least that carries a
    // value. Decode has already removed the framing and undoubled any 0xFF.
    if (subLength_ < 3 || sub_[0] != kComPort) return;
    const std::uint8_t* v = sub_ + 2;
    switch (sub_[1]) {
    case kServerOffset + kSetBaudRate:
        // The rate takes four value bytes after the two leading ones; a shorter answer sets no
        // bit, and Await goes on waiting.
        if (subLength_ >= 6) {
            confirmedBaud_ = (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) |
                             (std::uint32_t{v[2]} << 8) | v[3];
            confirmed_ |= 1;
        }
        break;
    case kServerOffset + kSetDataSize:
        // Each setting has its own bit (1, 2, 4, 8), so answers may come in any order or twice;
        // together they make the 0x0F that Await waits for.
        confirmedSize_ = v[0];
        confirmed_ |= 2;
        break;
    case kServerOffset + kSetParity:
        confirmedParity_ = v[0];
        confirmed_ |= 4;
        break;
    case kServerOffset + kSetStopSize:
        confirmedStop_ = v[0];
        confirmed_ |= 8;
        break;
    default: break;  // line and modem state notices, flow control: not needed
    }
}

// A state machine that takes one raw byte per step. Its state lives in members because a command
// may be split between two reads: if one read ends with FF FB, a 2C at the start of the next still
// completes WILL COM-PORT-OPTION.
std::uint32_t Rfc2217::Decode(platform::SerialHandle h, std::uint8_t* out, std::uint32_t n) {
    std::uint32_t delivered = 0;
    // Once out is full, the rest of raw_ stays for the next call. With a null out, delivered stays
    // 0 and everything is consumed.
    while (rawPos_ < rawLength_ && delivered < n) {
        const std::uint8_t b = raw_[rawPos_++];
        switch (state_) {
        case State::Data:
            if (b == kIac)
                state_ = State::Iac;
            else if (out != nullptr)
                out[delivered++] = b;
            break;
        case State::Iac:
            state_ = State::Data;
            if (b == kIac) {
                if (out != nullptr) out[delivered++] = b;
            } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
                verb_ = b;
                state_ = State::Option;
            } else if (b == kSb) {
                subLength_ = 0;
                state_ = State::Sub;
            }  // other commands (NOP, GA ...) carry nothing
            break;
        case State::Option:
            state_ = State::Data;
            OnOption(h, verb_, b);
            break;
        case State::Sub:
            // Bytes beyond kSubCap are dropped but still walked through, so the end of a long
            // subnegotiation is found and none of it is delivered as data.
            if (b == kIac)
                state_ = State::SubIac;
            else if (subLength_ < kSubCap)
                sub_[subLength_++] = b;
            break;
        case State::SubIac:
            if (b == kIac) {
                if (subLength_ < kSubCap) sub_[subLength_++] = b;
                state_ = State::Sub;
            } else {
                // Only SE completes the subnegotiation; another command byte here discards what
                // was collected.
                if (b == kSe) OnSubnegotiation();
                state_ = State::Data;
            }
            break;
        }
    }
    if (rawPos_ == rawLength_) rawPos_ = rawLength_ = 0;
    return delivered;
}

// Dropped data still passes through Decode, so options are answered and state_ stays in step with
// the stream. The leftovers in raw_ go first, because Take overwrites them.
bool Rfc2217::Purge(platform::SerialHandle h, std::uint32_t* error) {
    for (;;) {
        (void)Decode(h, nullptr, 0xFFFFFFFFu);
        const int got = stream::Take(h, raw_, kRawCap, error);
        if (got < 0) return false;
        if (got == 0) return true;
        rawLength_ = static_cast<std::uint32_t>(got);
        rawPos_ = 0;
    }
}

bool Rfc2217::Write(platform::SerialHandle h, const std::uint8_t* data, std::uint32_t n,
                    std::uint32_t timeoutMs, std::uint32_t* error) {
    // A frame fits out_ with every byte doubled; a longer run goes in pieces,
    // each with the time left.
    const std::uint32_t start = platform::tick_ms();
    std::uint32_t k = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        // The next byte may need two places. In 1024 bytes, 512 times 0xFF just fits; a piece goes
        // out when k has reached 1023 or 1024 and data remains.
        if (k + 2 > sizeof out_) {
            const std::uint32_t spent = platform::tick_ms() - start;
            if (!stream::Write(h, out_, k, spent >= timeoutMs ? 0 : timeoutMs - spent, error))
                return false;
            k = 0;
        }
        out_[k++] = data[i];
        if (data[i] == kIac) out_[k++] = kIac;
    }
    const std::uint32_t spent = platform::tick_ms() - start;
    return stream::Write(h, out_, k, spent >= timeoutMs ? 0 : timeoutMs - spent, error);
}

int Rfc2217::Read(platform::SerialHandle h, std::uint8_t* buf, std::uint32_t n,
                  std::uint32_t timeoutMs, std::uint32_t* error) {
    const std::uint32_t start = platform::tick_ms();
    for (;;) {
        // Data left over from an earlier read is delivered first, without touching the socket.
        const std::uint32_t got = Decode(h, buf, n);
        if (got > 0) return static_cast<int>(got);
        // Only Telnet commands so far: wait for the rest of the time.
        const std::uint32_t elapsed = platform::tick_ms() - start;
        // The comparison is strict so that a timeoutMs of 0 still looks at the socket once, with a
        // wait of 0.
        if (elapsed > timeoutMs) return 0;
        const int r = stream::Read(h, raw_, kRawCap, timeoutMs - elapsed, error);
        if (r <= 0) return r;
        rawLength_ = static_cast<std::uint32_t>(r);
        rawPos_ = 0;
    }
}

}  // namespace transport
}  // namespace zm
