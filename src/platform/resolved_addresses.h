// The addresses getaddrinfo found, copied into the seam's own fixed records: the
// same walk on every platform (each names its own addrinfo type).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/platform.h"

namespace zm {
namespace platform {

// Copies at most cap of the found addresses into out, skipping any too long
// for a record; answers how many were copied.
template <class AddrInfo>
std::uint32_t copy_resolved(const AddrInfo* found, SocketAddress* out, std::uint32_t cap) {
    std::uint32_t n = 0;
    for (const AddrInfo* a = found; a != nullptr && n < cap; a = a->ai_next) {
        if (a->ai_addrlen > sizeof out[n].bytes) continue;
        std::memcpy(out[n].bytes, a->ai_addr, a->ai_addrlen);
        out[n].length = static_cast<std::uint32_t>(a->ai_addrlen);
        ++n;
    }
    return n;
}

}  // namespace platform
}  // namespace zm
