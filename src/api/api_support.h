// Helpers shared by the exported drive functions: the names every family uses
// and the request shapes that recur across families (a 16-bit command word to
// one register; one register or a register pair read into the caller's output).
#pragma once

#include <cstdint>

#include "registry/call_frame.h"
#include "transport/byte_order.h"
#include "transport/convert_words.h"
#include "zetmotion.h"

namespace zm {
namespace api {

using log::CFLog;
using registry::CallContext;
using registry::DriveCall;
using registry::kLogAction;
using registry::kLogRead;
using registry::kLogStoredData;
using registry::ShownValue;
using registry::StoreIfSet;
using transport::kModeRaw;
using transport::kModeSwap16;
using transport::kModeSwap32;
using transport::PutU16;
using transport::PutU32;

// Writes one 16-bit value to one register (sent as function 0x06).
inline std::int32_t WriteWord(CallContext& c, std::uint16_t reg, std::uint16_t value,
                              std::uint32_t budgetMs) {
    return c.port.WriteRegisters(c.slave, reg, 1, &value, budgetMs, kModeSwap16);
}

// Reads one register and, on success, stores its 16-bit value, widened with
// zeros to the caller's type (out may be null).
template <class T>
inline std::int32_t ReadWord(CallContext& c, std::uint16_t reg, T* out) {
    std::uint16_t v = 0;
    const std::int32_t r = c.port.ReadRegisters(c.slave, reg, 1, &v, kModeSwap16);
    if (r == RETURN_OK) StoreIfSet(out, v);
    return r;
}

// Reads a register pair as one 32-bit value, upper half in the lower register,
// and on success stores it (out may be null).
template <class T>
inline std::int32_t ReadDword(CallContext& c, std::uint16_t reg, T* out) {
    std::uint32_t v = 0;
    const std::int32_t r = c.port.ReadRegisters(c.slave, reg, 2, &v, kModeSwap32);
    if (r == RETURN_OK) StoreIfSet(out, v);
    return r;
}

// The whole of a function that writes one command word to one register and
// logs lineFormat ("<name>(P%d, S%d) return %d") at its threshold.
inline std::int32_t CommandCall(std::int32_t port, std::int32_t slave, std::int32_t threshold,
                                std::uint16_t reg, std::uint16_t value, std::uint32_t budgetMs,
                                const char* lineFormat) {
    return DriveCall(
        port, slave, threshold, [&](CallContext& c) { return WriteWord(c, reg, value, budgetMs); },
        [&](CFLog& log, unsigned p, unsigned s, std::int32_t r) { log.Line(lineFormat, p, s, r); });
}

// The whole of a function that reads one register pair into its one output and
// logs lineFormat ("<name>(P%d, S%d, [value]) return %d") at the read level.
template <class T>
inline std::int32_t ReadDwordCall(std::int32_t port, std::int32_t slave, std::uint16_t reg, T* out,
                                  const char* lineFormat) {
    return DriveCall(
        port, slave, kLogRead, [&](CallContext& c) { return ReadDword(c, reg, out); },
        [&](CFLog& log, unsigned p, unsigned s, std::int32_t r) {
            log.Line(lineFormat, p, s, ShownValue(out), r);
        });
}

// Reads one register and, on success, stores its low 8 bits where the caller
// asked for them (out may be null).
inline std::int32_t ReadLowByte(CallContext& c, std::uint16_t reg, std::uint8_t* out) {
    std::uint16_t v = 0;
    const std::int32_t r = c.port.ReadRegisters(c.slave, reg, 1, &v, kModeSwap16);
    if (r == RETURN_OK) StoreIfSet(out, static_cast<std::uint8_t>(v & 0xFF));
    return r;
}

}  // namespace api
}  // namespace zm
