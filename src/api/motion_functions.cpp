// Motion commands: single-register commands (stop, origin search), command
// blocks built here in wire order and written raw (moves, push, trigger
// output), and the push and trigger status reads. A command returns once the
// drive has acknowledged it; the motion itself is watched through the status
// functions.
#include "api/api_support.h"

using namespace zm::api;

namespace {

constexpr std::uint16_t kMoveBlock = 2004;      // velocity, position, move kind
// This block is four registers long, 2012 to 2015, and the push block begins right after it at
// 2016, so it cannot grow in place.
constexpr std::uint16_t kVelocityBlock = 2012;  // velocity, direction, 1
constexpr std::uint16_t kPushBlock = 2016;
constexpr std::uint16_t kOriginCommand = 2031;
constexpr std::uint16_t kStopCommand = 2032;
constexpr std::uint16_t kTriggerBlock = 2040;
constexpr std::uint16_t kTriggerStatus = 2046;
constexpr std::uint16_t kPushStatus = 1016;
constexpr std::uint32_t kBudgetMs = 100;

// The kind in the fifth register is all that tells a relative move from an absolute one; the rest
// of the block is built alike.
constexpr std::uint16_t kMoveIncremental = 1;
constexpr std::uint16_t kMoveAbsolute = 2;

std::int32_t Move(CallContext& c, std::int32_t position, std::uint32_t velocity,
                  std::uint16_t kind) {
    // Ten bytes make the five registers 2004 to 2008, and the count in the write must match. An
    // absolute move to -1 at velocity 1000 is sent as 00 00 03 E8 FF FF FF FF 00 02.
    std::uint8_t b[10];
    PutU32(b, velocity);  // the velocity goes first although it is the later argument
    PutU32(b + 4, static_cast<std::uint32_t>(position));
    PutU16(b + 8, kind);
    return c.port.WriteRegisters(c.slave, kMoveBlock, 5, b, kBudgetMs, kModeRaw);
}

std::int32_t Velocity(CallContext& c, std::uint32_t velocity, std::int32_t direction) {
    std::uint8_t b[8];
    PutU32(b, velocity);
    // Direction keeps its low 8 bits, widened with zeros to a register: -1 is sent as 255 and 256
    // as 0. The log lines of both callers print the argument unreduced.
    PutU16(b + 4, static_cast<std::uint8_t>(direction));
    PutU16(b + 6, 1);
    return c.port.WriteRegisters(c.slave, kVelocityBlock, 4, b, kBudgetMs, kModeRaw);
}

}  // namespace

extern "C" {

ZET_API int32_t ZET_CALL ZET_MoveStop(int32_t port, int32_t slave) {
    return CommandCall(port, slave, kLogAction, kStopCommand, 1, kBudgetMs,
                       "ZET_MoveStop(P%d, S%d) return %d");
}

// The drive has one stop command; the emergency stop sends the same frame.
ZET_API int32_t ZET_CALL ZET_EmergencyStop(int32_t port, int32_t slave) {
    // Register, value and time budget equal those of ZET_MoveStop, so the two calls can be told
    // apart only by the name in the log line.
    return CommandCall(port, slave, kLogAction, kStopCommand, 1, kBudgetMs,
                       "ZET_EmergencyStop(P%d, S%d) return %d");
}

// Takes no position or velocity: the request is just the value 1 in register 2031.
ZET_API int32_t ZET_CALL ZET_MoveOriginSingleAxis(int32_t port, int32_t slave) {
    return CommandCall(port, slave, kLogAction, kOriginCommand, 1, kBudgetMs,
                       "ZET_MoveOriginSingleAxis(P%d, S%d) return %d");
}

ZET_API int32_t ZET_CALL ZET_MoveSingleAxisAbsPos(int32_t port, int32_t slave, int32_t position,
                                                  uint32_t velocity) {
    return DriveCall(
        port, slave, kLogAction,
        [&](CallContext& c) { return Move(c, position, velocity, kMoveAbsolute); },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            // The log keeps the caller's argument order, position before velocity, which is the
            // reverse of the block on the wire.
            log.Line("ZET_MoveSingleAxisAbsPos(P%d, S%d, %d, %u) return %d", p, s, position,
                     velocity, r);
        });
}

ZET_API int32_t ZET_CALL ZET_MoveSingleAxisIncPos(int32_t port, int32_t slave, int32_t position,
                                                  uint32_t velocity) {
    return DriveCall(
        port, slave, kLogAction,
        [&](CallContext& c) { return Move(c, position, velocity, kMoveIncremental); },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_MoveSingleAxisIncPos(P%d, S%d, %d, %u) return %d", p, s, position,
                     velocity, r);
        });
}

// Sends the same block as ZET_MoveVelocity, byte for byte; only the log line differs.
ZET_API int32_t ZET_CALL ZET_MoveToLimit(int32_t port, int32_t slave, uint32_t velocity,
                                         int32_t direction) {
    return DriveCall(
        port, slave, kLogAction, [&](CallContext& c) { return Velocity(c, velocity, direction); },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_MoveToLimit(P%d, S%d, %u, %d) return %d", p, s, velocity, direction, r);
        });
}

ZET_API int32_t ZET_CALL ZET_MoveVelocity(int32_t port, int32_t slave, uint32_t velocity,
                                          int32_t direction) {
    return DriveCall(
        port, slave, kLogAction, [&](CallContext& c) { return Velocity(c, velocity, direction); },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_MoveVelocity(P%d, S%d, %u, %d) return %d", p, s, velocity, direction, r);
        });
}

// The run flag comes first among the values but goes last in the block, after the data it applies
// to.
ZET_API int32_t ZET_CALL ZET_TriggerOutput_RunA(int32_t port, int32_t slave, int32_t run,
                                                int32_t value1, uint32_t value2, uint32_t value3) {
    return DriveCall(
        port, slave, kLogAction,
        [&](CallContext& c) {
            std::uint8_t b[12];
            PutU32(b, static_cast<std::uint32_t>(value1));
            PutU32(b + 4, value2);
            // This value has one register, so its upper half is dropped: 65536 is sent as 0, while
            // the log line shows 65536.
            PutU16(b + 8, static_cast<std::uint16_t>(value3));
            // The whole flag is tested before it is narrowed, so 256 still counts as on and is
            // sent as 1.
            PutU16(b + 10, run != 0 ? 1 : 0);
            // Six registers, 2040 to 2045; the status register read by ZET_TriggerOutput_Status
            // follows directly at 2046.
            return c.port.WriteRegisters(c.slave, kTriggerBlock, 6, b, kBudgetMs, kModeRaw);
        },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_TriggerOutput_RunA(P%d, S%d, %d, %d, %u, %u) return %d", p, s, run,
                     value1, value2, value3, r);
        });
}

// Only the low byte of the register is delivered, so 0x0102 gives 2. A failed read leaves the
// caller's status untouched, and a null pointer just means the value is not stored.
ZET_API int32_t ZET_CALL ZET_TriggerOutput_Status(int32_t port, int32_t slave, uint8_t* status) {
    return DriveCall(
        port, slave, kLogRead,
        [&](CallContext& c) { return ReadLowByte(c, kTriggerStatus, status); },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_TriggerOutput_Status(P%d, S%d, [%u]) return %d", p, s,
                     static_cast<unsigned>(ShownValue(status)), r);
        });
}

ZET_API int32_t ZET_CALL ZET_MovePush(int32_t port, int32_t slave, uint32_t a, uint32_t b,
                                      int32_t c, uint32_t d, uint32_t e, uint32_t f, uint32_t g,
                                      int32_t h, uint32_t i) {
    // The arguments d, e, f and i have one register each in the block. The log line uses the same
    // reduction and so shows what was sent: 70000 appears as 4464.
    const auto low16 = [](uint32_t v) { return static_cast<std::uint16_t>(v); };
    // The call context is named ctx here because c is already one of the arguments.
    return DriveCall(
        port, slave, kLogAction,
        [&](CallContext& ctx) {
            // The drive's block order, not the argument order.
            std::uint8_t blk[28];
            // Fields by byte offset: a 0, b 4, d 8, e 10, i 12, f 14, g 16, c 20, h 24. Note that
            // i moves in before f and that c comes after g.
            PutU32(blk, a);
            PutU32(blk + 4, b);
            PutU16(blk + 8, low16(d));
            PutU16(blk + 10, low16(e));
            PutU16(blk + 12, low16(i));
            PutU16(blk + 14, low16(f));
            PutU32(blk + 16, g);
            // The casts on c and h keep the bit pattern, so negative values go out in two's
            // complement.
            PutU32(blk + 20, static_cast<std::uint32_t>(c));
            PutU32(blk + 24, static_cast<std::uint32_t>(h));
            // The 28 bytes are 14 registers, 2016 to 2029; a changed field must keep buffer size,
            // offsets and this count in step.
            return ctx.port.WriteRegisters(ctx.slave, kPushBlock, 14, blk, kBudgetMs, kModeRaw);
        },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            // Values are listed in argument order, not block order, so this line cannot be
            // compared with the frame position by position.
            log.Line("ZET_MovePush(P%d, S%d, %u, %u, %d, %u, %u, %u, %u, %d, %u) return %d", p, s,
                     a, b, c, static_cast<unsigned>(low16(d)), static_cast<unsigned>(low16(e)),
                     static_cast<unsigned>(low16(f)), g, h, static_cast<unsigned>(low16(i)), r);
        });
}

// Read from the 1000 range, apart from the push block at 2016, and reduced to the low byte in the
// same way as the trigger status.
ZET_API int32_t ZET_CALL ZET_GetPushStatus(int32_t port, int32_t slave, uint8_t* status) {
    return DriveCall(
        port, slave, kLogRead, [&](CallContext& c) { return ReadLowByte(c, kPushStatus, status); },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_GetPushStatus(P%d, S%d, [%u]) return %d", p, s,
                     static_cast<unsigned>(ShownValue(status)), r);
        });
}

}  // extern "C"
