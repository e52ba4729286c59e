// The frame every exported drive function runs in: port look-up, the codes
// RETURN_NO_PORT_OPEN / RETURN_INVALID_PORT / RETURN_INVALID_SLAVE without
// traffic, the function's own work, its result line when the log level reaches
// the function's threshold, and the release of the port reference. Nothing
// escapes the C boundary.
#pragma once

#include <cstdint>

#include "log/log_settings.h"
#include "registry/modbus_master.h"
#include "zetmotion.h"

namespace zm {
namespace registry {

// Log thresholds of the result lines.
enum LogThreshold : std::int32_t {
    kLogStoredData = 1,  // changes of stored parameters, maps and tables
    kLogAction = 2,      // servo, outputs, motion, running items
    kLogRead = 3,        // reads
};

// What the work of one call sees: the port, and its numbers as logged.
struct CallContext {
    CModbusPort& port;
    std::uint8_t portNumber;
    std::uint8_t slave;
};

// work(CallContext&) returns the result code; line(CFLog&, portNumber, slave,
// result) writes the result line. Output arguments are the work's business.
template <class Work, class Line>
std::int32_t DriveCall(std::int32_t port, std::int32_t slave, std::int32_t threshold, Work&& work,
                       Line&& line) noexcept {
    try {
        const std::uint8_t p = static_cast<std::uint8_t>(port);
        const std::uint8_t s = static_cast<std::uint8_t>(slave);
        bool listEmpty = false;
        PortRef ref = Registry().FindPort(p, &listEmpty);
        if (listEmpty) return RETURN_NO_PORT_OPEN;
        if (!ref) return RETURN_INVALID_PORT;
        if (!ref->IsAttached(s)) return RETURN_INVALID_SLAVE;
        CallContext ctx{*ref, p, s};
        const std::int32_t result = work(ctx);
        if (log::LogLevel.load(std::memory_order_relaxed) >= threshold) {
            line(ref->Log(), static_cast<unsigned>(p), static_cast<unsigned>(s), result);
        }
        return result;
    } catch (...) {
        // The work allocates nothing and throws nothing; should it ever, the
        // caller gets a failure code instead of an exception.
        return RETURN_DISCONNECTED;
    }
}

// The same frame for the functions that write no result line.
template <class Work>
std::int32_t DriveCall(std::int32_t port, std::int32_t slave, Work&& work) noexcept {
    return DriveCall(port, slave, 0, static_cast<Work&&>(work),
                     [](log::CFLog&, unsigned, unsigned, std::int32_t) {});
}

// Stores through an output pointer that the caller may have left null.
template <class T, class V>
inline void StoreIfSet(T* out, V value) {
    if (out != nullptr) *out = static_cast<T>(value);
}

// The caller's variable for a log line: 0 for a null pointer.
template <class T>
inline T ShownValue(const T* out) {
    return out != nullptr ? *out : T(0);
}

}  // namespace registry
}  // namespace zm
