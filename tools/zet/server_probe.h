// What a device server says of itself when a network line fails: a look at the
// first bytes it sends unasked on a fresh connection. ser2net and many boxes
// that already have a client answer "Port already in use" and close; a Telnet
// (RFC 2217) server opens with negotiation (FF FB ...), which a tcp:// line
// takes for a damaged reply. Run after the port is closed, so that the
// connection looked at is not the library's own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace zet {

// The words for what the server sent, given the bytes and whether it closed
// the connection after them: "the device server is held by another client (it
// sent \"Port already in use\")", or for a tcp:// address a hint at rfc2217://;
// nothing for a server that sends nothing unasked.
std::optional<std::string> ServerWords(const std::string& address, const unsigned char* bytes,
                                       std::size_t count, bool closed);

// Connects to the tcp:// or rfc2217:// address, sends nothing, takes what
// arrives within a short while, and returns ServerWords of it; nothing for
// any other address or when no connection is made.
std::optional<std::string> ProbeServer(const std::string& address);

}  // namespace zet
