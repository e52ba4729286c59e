// Digital I/O and assignment maps: the input and output status words, the nine
// output registers from 1041, the four assignment tables from 5082 and the
// reload-maps command at 2090. Each map entry is two 32-bit values, so a map
// read or write is two transactions; nothing is stored or cached until both
// have succeeded.
#include "api/api_support.h"

using namespace zm::api;

namespace {

// Both status words are register pairs, so the inputs take 1010 and 1011 and the outputs 1012 and
// 1013.
constexpr std::uint16_t kInputStatus = 1010;
constexpr std::uint16_t kOutputStatus = 1012;
constexpr std::uint16_t kOutputRegisters = 1041;  // output register k at 1041 + k
// Index 8 is register 1049, the last of the nine.
constexpr unsigned kLastOutputIndex = 8;
constexpr std::uint16_t kReloadMaps = 2090;
constexpr std::uint32_t kWriteBudgetMs = 100;
constexpr std::uint32_t kReloadBudgetMs = 500;

// Where the two values of one map's entries start; entry n sits at base + 2n.
struct AssignMap {
    std::uint16_t valueBase;
    std::uint16_t byteBase;
};
// The bases leave room for input entries 0 to 11 and output entries 0 to 9 before the next table
// begins: input entry 12 would compute to 5106, where the output values start.
constexpr AssignMap kInputMap{5082, 5126};
constexpr AssignMap kOutputMap{5106, 5150};

std::uint16_t EntryRegister(std::uint16_t base, std::uint8_t n) {
    // Entry 3 of the input values is at 5082 + 6 = 5088. Even entry 255 of the highest table gives
    // 5660, so the cast loses nothing.
    return static_cast<std::uint16_t>(base + 2u * n);
}

// Both halves of an entry, stored only once both reads succeeded.
std::int32_t ReadMapEntry(CallContext& c, const AssignMap& map, std::uint8_t n,
                          std::uint32_t* value, std::uint8_t* byte) {
    std::uint32_t a = 0;
    std::int32_t r =
        c.port.ReadRegisters(c.slave, EntryRegister(map.valueBase, n), 2, &a, kModeSwap32);
    // The first value is still only in a local here, so a failure of either read leaves both
    // caller outputs as they were.
    if (r != RETURN_OK) return r;
    std::uint32_t b = 0;
    r = c.port.ReadRegisters(c.slave, EntryRegister(map.byteBase, n), 2, &b, kModeSwap32);
    if (r != RETURN_OK) return r;
    StoreIfSet(value, a);
    // The drive holds this part as a 32-bit pair too, but just its low 8 bits are handed on:
    // 0x00000105 arrives as 5.
    StoreIfSet(byte, static_cast<std::uint8_t>(b & 0xFF));
    return RETURN_OK;
}

// The value first, the byte only after it went through.
std::int32_t WriteMapEntry(CallContext& c, const AssignMap& map, std::uint8_t n,
                           std::uint32_t value, std::uint32_t byte) {
    // The two writes are not undone as a unit. If the second fails, the first has already been
    // acknowledged, and the caller sees the error of the second; repeating the call sends both
    // again.
    const std::int32_t r = c.port.WriteRegisters(c.slave, EntryRegister(map.valueBase, n), 2,
                                                 &value, kWriteBudgetMs, kModeSwap32);
    if (r != RETURN_OK) return r;
    return c.port.WriteRegisters(c.slave, EntryRegister(map.byteBase, n), 2, &byte, kWriteBudgetMs,
                                 kModeSwap32);
}

}  // namespace

extern "C" {

ZET_API int32_t ZET_CALL ZET_GetIOInput(int32_t port, int32_t slave, uint32_t* inputs) {
    return ReadDwordCall(port, slave, kInputStatus, inputs,
                         "ZET_GetIOInput(P%d, S%d, [0x%08X]) return %d");
}

// Reading takes the whole output word from the pair at 1012, while ZET_SetIOOutput writes one
// register per output from 1041 on.
ZET_API int32_t ZET_CALL ZET_GetIOOutput(int32_t port, int32_t slave, uint32_t* outputs) {
    return ReadDwordCall(port, slave, kOutputStatus, outputs,
                         "ZET_GetIOOutput(P%d, S%d, [0x%08X]) return %d");
}

ZET_API int32_t ZET_CALL ZET_SetIOOutput(int32_t port, int32_t slave, int32_t index,
                                         int32_t value) {
    // The index is cut to 8 bits before the range check: 256 becomes 0 and writes register 1041,
    // while -1 becomes 255 and is ignored. The log line shows the reduced index.
    const uint8_t k = static_cast<uint8_t>(index);
    return DriveCall(
        port, slave, kLogAction,
        [&](CallContext& c) {
            // Indexes past the last output register are accepted and ignored.
            if (k > kLastOutputIndex) return static_cast<int32_t>(RETURN_OK);
            // Just the low 16 bits of value are sent, so 65537 goes out as 1, although the log
            // line prints the full argument.
            return WriteWord(c, static_cast<uint16_t>(kOutputRegisters + k),
                             static_cast<uint16_t>(value), kWriteBudgetMs);
        },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_SetIOOutput(P%d, S%d, %d, %d) return %d", p, s, static_cast<int>(k),
                     value, r);
        });
}

ZET_API int32_t ZET_CALL ZET_GetInputAssignMap(int32_t port, int32_t slave, int32_t entry,
                                               uint32_t* value, uint8_t* byte) {
    // Narrowed once, outside the lambdas, so that the request and the log line use the same entry
    // number: 258 means entry 2 in both.
    const uint8_t n = static_cast<uint8_t>(entry);
    return DriveCall(
        port, slave, kLogRead,
        [&](CallContext& c) { return ReadMapEntry(c, kInputMap, n, value, byte); },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_GetInputAssignMap(P%d, S%d, %u, [0x%08X], [%u]) return %d", p, s,
                     static_cast<unsigned>(n), ShownValue(value),
                     static_cast<unsigned>(ShownValue(byte)), r);
        });
}

ZET_API int32_t ZET_CALL ZET_GetOutputAssignMap(int32_t port, int32_t slave, int32_t entry,
                                                uint32_t* value, uint8_t* byte) {
    // Same steps as for the input map with the other pair of bases: entry 2 reads 5110, then 5154.
    const uint8_t n = static_cast<uint8_t>(entry);
    return DriveCall(
        port, slave, kLogRead,
        [&](CallContext& c) { return ReadMapEntry(c, kOutputMap, n, value, byte); },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_GetOutputAssignMap(P%d, S%d, %u, [0x%08X], [%u]) return %d", p, s,
                     static_cast<unsigned>(n), ShownValue(value),
                     static_cast<unsigned>(ShownValue(byte)), r);
        });
}

ZET_API int32_t ZET_CALL ZET_SetInputAssignMap(int32_t port, int32_t slave, int32_t entry,
                                               uint32_t value, int32_t byte) {
    const uint8_t n = static_cast<uint8_t>(entry);
    // Cut to 8 bits, then widened again because WriteMapEntry sends a full register pair: -1 is
    // written as 255, with the upper 24 bits zero.
    const uint32_t b = static_cast<uint8_t>(byte);
    return DriveCall(
        port, slave, kLogStoredData,
        [&](CallContext& c) { return WriteMapEntry(c, kInputMap, n, value, b); },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_SetInputAssignMap(P%d, S%d, %u, 0x%08X, %u) return %d", p, s,
                     static_cast<unsigned>(n), value, b, r);
        });
}

ZET_API int32_t ZET_CALL ZET_SetOutputAssignMap(int32_t port, int32_t slave, int32_t entry,
                                                uint32_t value, int32_t byte) {
    // Entry 1 is written to 5108 first and then to 5152, and 257 selects that same entry.
    const uint8_t n = static_cast<uint8_t>(entry);
    const uint32_t b = static_cast<uint8_t>(byte);
    return DriveCall(
        port, slave, kLogStoredData,
        [&](CallContext& c) { return WriteMapEntry(c, kOutputMap, n, value, b); },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_SetOutputAssignMap(P%d, S%d, %u, 0x%08X, %u) return %d", p, s,
                     static_cast<unsigned>(n), value, b, r);
        });
}

// This is a one-register write that hands no map data back to the caller; the entries are read
// with the two get functions. It gets 500 ms instead of the 100 ms of the entry writes.
ZET_API int32_t ZET_CALL ZET_IOAssignMapReadROM(int32_t port, int32_t slave) {
    return CommandCall(port, slave, kLogStoredData, kReloadMaps, ZET_LOAD_WORD, kReloadBudgetMs,
                       "ZET_IOAssignMapReadROM(P%d, S%d) return %d");
}

}  // extern "C"
