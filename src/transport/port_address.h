// A port address: where a port's line is and how it is framed.
//
//   /dev/ttyUSB0, COM3        a local serial device
//   tcp://HOST:PORT           raw RTU bytes over a TCP stream
//   rfc2217://HOST:PORT       Telnet COM port control: the far side's serial
//                             line is set to the port's baud rate and framing
//
// with options after '?', joined by '&': parity=none|even|odd, stop=1|2 (serial
// and rfc2217 only; a raw TCP stream cannot carry them) and latency=MS, added to
// every reply budget. Parsed into fixed buffers: nothing is allocated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace zm {
namespace transport {

enum class LineKind { Serial, Tcp, Rfc2217 };

// Longest address text, terminator included (a device path of PATH_MAX).
constexpr std::size_t kAddressCap = 4096;
// Longest added latency, a minute: beyond it a reply budget stops meaning much.
constexpr std::uint32_t kMaxLatencyMs = 60000;

struct PortAddress {
    LineKind kind = LineKind::Serial;
    char target[kAddressCap] = {};  // the device path, or the host name
    std::uint16_t tcpPort = 0;
    platform::LineSettings line;
    std::uint32_t latencyMs = 0;
};

// Parses text into *out. nullptr on success, else the cause as a fixed text
// for the log ("unknown option", "port number missing" ...); *out then holds
// nothing of use.
const char* ParsePortAddress(const char* text, PortAddress* out);

// "tcp", "rfc2217" or "serial".
const char* LineKindName(LineKind kind);

}  // namespace transport
}  // namespace zm
