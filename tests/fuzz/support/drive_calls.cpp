/*
 * Holds the table from which the fuzz target picks its calls, each entry a name, a lambda and a
 * flag for functions that answer yes or no. A lambda spreads the three input arguments over its
 * function's parameters and, where the function has outputs, points them into Outputs, whose fill
 * pattern later shows whether anything was written. The last four entries go past the exported
 * functions to the port object and use buffers of their own. An entry's position decides which
 * input byte selects it, so inserting or reordering entries changes what saved inputs run.
 */
#include "support/drive_calls.h"

#include <vector>

#include "registry/modbus_master.h"
#include "zetmotion.h"

namespace zm {
namespace fuzz {

// One byte that differs from the fill pattern is enough, so a record written only in part counts
// as touched as well.
bool Outputs::Untouched() const {
    for (std::uint8_t b : bytes_) {
        if (b != kPattern) return false;
    }
    return true;
}

namespace {

using A = const CallArgs&;
using O = Outputs&;
using U = std::uint32_t;

// A position-table record and a flash block made from the arguments, so the
// values written differ between inputs without taking input bytes of their own.
ZET_PosTableItem ItemFrom(A x) {
    // Byte i becomes b + 7 * i, cut to 8 bits: with b = 10 the record starts 10, 17, 24. Going
    // through the bytes sets the whole record, padding included, and the unsigned sum wraps where
    // a signed one could overflow.
    ZET_PosTableItem item;
    std::uint8_t* p = reinterpret_cast<std::uint8_t*>(&item);
    for (std::size_t i = 0; i < sizeof item; ++i) p[i] = static_cast<std::uint8_t>(U(x.b) + 7 * i);
    return item;
}

// The transport's primitives, called on the port object itself. The exported
// functions read at most 32 registers with fixed budgets and conversion modes;
// only these reach replies longer than the receive buffer, any register count
// and every mode. The payload may reach the destination before the checks of
// the reply (callers read it only after RETURN_OK), so a destination is an exact
// heap buffer of its own rather than an output slot.
template <class Work>
std::int32_t OnPort(std::int32_t port, Work&& work) {
    // The reference lives until work has returned, so the port object is used only while it is
    // held. A port that is not found gives RETURN_INVALID_PORT, which the fuzz target accepts as a
    // result code.
    registry::PortRef ref = registry::Registry().FindPort(static_cast<std::uint8_t>(port));
    if (!ref) return RETURN_INVALID_PORT;
    return work(*ref);
}

// Splits one argument into two 16-bit values. For example, 0x00020BB8 gives 0x0BB8, register 3000,
// as the low half and a count of 2 as the high half.
std::uint16_t Low16(std::int32_t v) { return static_cast<std::uint16_t>(U(v) & 0xFFFF); }
// The cast comes before the shift so that a negative argument brings in zeros, not copies of its
// sign: -1 gives 0xFFFF.
std::uint16_t High16(std::int32_t v) { return static_cast<std::uint16_t>(U(v) >> 16); }
// Budgets as the library's own range them: up to 100 s.
std::uint32_t Budget(std::int32_t v) { return U(v) % 100001; }
// Kept non-empty so that no null pointer reaches memcpy for a count of 0.
std::vector<std::uint8_t> Buffer(std::size_t bytes) {
    // For the write primitives this fill is also the payload, so the data words sent are all
    // 0x3C3C.
    return std::vector<std::uint8_t>(bytes > 0 ? bytes : 1, 0x3C);
}

// The last field tells the fuzz target how to judge the result: false means a code from the public
// RETURN_ set, with outputs untouched unless it is RETURN_OK; true means 0 or 1, with no check of
// the outputs. A wrong flag would report correct behaviour as a failure.
const DriveCall kCalls[] = {
    // status and position
    {"GetAxisStatus", [](int p, int s, A, O o) { return ZET_GetAxisStatus(p, s, o.Slot<U>(0)); }, false},
    {"GetAllStatus",
     [](int p, int s, A, O o) {
         // Each of the eight outputs has its own slot number. The type given to a slot must match
         // the pointer the function takes.
         return ZET_GetAllStatus(p, s, o.Slot<U>(0), o.Slot<U>(1), o.Slot<U>(2), o.Slot<int32_t>(3),
                                 o.Slot<int32_t>(4), o.Slot<int32_t>(5), o.Slot<int32_t>(6),
                                 o.Slot<uint16_t>(7));
     },
     false},
    {"GetCommandPos", [](int p, int s, A, O o) { return ZET_GetCommandPos(p, s, o.Slot<int32_t>(0)); }, false},
    {"GetActualPos", [](int p, int s, A, O o) { return ZET_GetActualPos(p, s, o.Slot<int32_t>(0)); }, false},
    {"GetPosError", [](int p, int s, A, O o) { return ZET_GetPosError(p, s, o.Slot<int32_t>(0)); }, false},
    {"GetActualVel", [](int p, int s, A, O o) { return ZET_GetActualVel(p, s, o.Slot<int32_t>(0)); }, false},
    {"GetAlarmType", [](int p, int s, A, O o) { return ZET_GetAlarmType(p, s, o.Slot<uint8_t>(0)); }, false},
    {"ClearPosition", [](int p, int s, A, O) { return ZET_ClearPosition(p, s); }, false},
    // motion
    {"MoveStop", [](int p, int s, A, O) { return ZET_MoveStop(p, s); }, false},
    {"EmergencyStop", [](int p, int s, A, O) { return ZET_EmergencyStop(p, s); }, false},
    {"MoveOriginSingleAxis", [](int p, int s, A, O) { return ZET_MoveOriginSingleAxis(p, s); }, false},
    {"MoveSingleAxisAbsPos", [](int p, int s, A x, O) { return ZET_MoveSingleAxisAbsPos(p, s, x.a, U(x.b)); }, false},
    {"MoveSingleAxisIncPos", [](int p, int s, A x, O) { return ZET_MoveSingleAxisIncPos(p, s, x.a, U(x.b)); }, false},
    {"MoveToLimit", [](int p, int s, A x, O) { return ZET_MoveToLimit(p, s, U(x.a), x.b); }, false},
    {"MoveVelocity", [](int p, int s, A x, O) { return ZET_MoveVelocity(p, s, U(x.a), x.b); }, false},
    {"TriggerOutput_RunA",
     [](int p, int s, A x, O) { return ZET_TriggerOutput_RunA(p, s, x.a, x.b, U(x.c), U(x.a ^ x.c)); }, false},
    {"TriggerOutput_Status", [](int p, int s, A, O o) { return ZET_TriggerOutput_Status(p, s, o.Slot<uint8_t>(0)); }, false},
    {"MovePush",
     [](int p, int s, A x, O) {
         // The function takes more values than an input supplies, so the rest are mixed from the
         // same three with small offsets, XOR and a difference. The casts come before the sums so
         // that they wrap: with a = -1, U(x.a) + 1 is 0.
         return ZET_MovePush(p, s, U(x.a), U(x.b), x.c, U(x.a) + 1, U(x.b) + 2, U(x.c) + 3,
                             U(x.a ^ x.b), x.b ^ x.c, U(x.a) - U(x.c));
     },
     false},
    {"GetPushStatus", [](int p, int s, A, O o) { return ZET_GetPushStatus(p, s, o.Slot<uint8_t>(0)); }, false},
    // parameters and servo
    {"SaveAllParameters", [](int p, int s, A, O) { return ZET_SaveAllParameters(p, s); }, false},
    {"SetParameter", [](int p, int s, A x, O) { return ZET_SetParameter(p, s, x.a, x.b); }, false},
    {"GetParameter", [](int p, int s, A x, O o) { return ZET_GetParameter(p, s, x.a, o.Slot<int32_t>(0)); }, false},
    {"GetROMParameter", [](int p, int s, A x, O o) { return ZET_GetROMParameter(p, s, x.a, o.Slot<int32_t>(0)); }, false},
    {"ServoEnable", [](int p, int s, A x, O) { return ZET_ServoEnable(p, s, x.a); }, false},
    {"ServoAlarmReset", [](int p, int s, A, O) { return ZET_ServoAlarmReset(p, s); }, false},
    // digital I/O and maps
    {"GetIOInput", [](int p, int s, A, O o) { return ZET_GetIOInput(p, s, o.Slot<U>(0)); }, false},
    {"SetIOOutput", [](int p, int s, A x, O) { return ZET_SetIOOutput(p, s, x.a, x.b); }, false},
    {"GetIOOutput", [](int p, int s, A, O o) { return ZET_GetIOOutput(p, s, o.Slot<U>(0)); }, false},
    {"GetInputAssignMap",
     [](int p, int s, A x, O o) { return ZET_GetInputAssignMap(p, s, x.a, o.Slot<U>(0), o.Slot<uint8_t>(1)); }, false},
    {"GetOutputAssignMap",
     [](int p, int s, A x, O o) { return ZET_GetOutputAssignMap(p, s, x.a, o.Slot<U>(0), o.Slot<uint8_t>(1)); }, false},
    {"SetInputAssignMap", [](int p, int s, A x, O) { return ZET_SetInputAssignMap(p, s, x.a, U(x.b), x.c); }, false},
    {"SetOutputAssignMap", [](int p, int s, A x, O) { return ZET_SetOutputAssignMap(p, s, x.a, U(x.b), x.c); }, false},
    {"IOAssignMapReadROM", [](int p, int s, A, O) { return ZET_IOAssignMapReadROM(p, s); }, false},
    // position table
    {"PosTableReadItem",
     [](int p, int s, A x, O o) { return ZET_PosTableReadItem(p, s, x.a, o.Record<ZET_PosTableItem>()); }, false},
    {"PosTableWriteItem",
     [](int p, int s, A x, O) {
         // The record is a local of the lambda and stays valid for the whole call.
         const ZET_PosTableItem item = ItemFrom(x);
         // An odd c passes a null record, which input bit 6 cannot do, since that bit reaches only
         // outputs.
         return ZET_PosTableWriteItem(p, s, x.a, (x.c & 1) ? nullptr : &item);
     },
     false},
    {"PosTableWriteROM", [](int p, int s, A, O) { return ZET_PosTableWriteROM(p, s); }, false},
    {"PosTableReadROM", [](int p, int s, A, O) { return ZET_PosTableReadROM(p, s); }, false},
    {"PosTableRunItem", [](int p, int s, A x, O) { return ZET_PosTableRunItem(p, s, x.a); }, false},
    {"PosTableReadOneItem",
     [](int p, int s, A x, O o) { return ZET_PosTableReadOneItem(p, s, x.a, x.b, o.Slot<int32_t>(0)); }, false},
    {"PosTableWriteOneItem", [](int p, int s, A x, O) { return ZET_PosTableWriteOneItem(p, s, x.a, x.b, x.c); }, false},
    {"PosTableSingleRunItem", [](int p, int s, A x, O) { return ZET_PosTableSingleRunItem(p, s, x.a, x.b); }, false},
    // raw registers and identity
    {"ReadWordRegister", [](int p, int s, A x, O o) { return ZET_ReadWordRegister(p, s, x.a, o.Slot<uint16_t>(0)); }, false},
    {"ReadDwordRegister", [](int p, int s, A x, O o) { return ZET_ReadDwordRegister(p, s, x.a, o.Slot<U>(0)); }, false},
    {"SetIDValue", [](int p, int s, A x, O) { return ZET_SetIDValue(p, s, x.a, x.b); }, false},
    {"GetSlaveInfoEx", [](int p, int s, A, O o) { return ZET_GetSlaveInfoEx(p, s, o.Record<ZET_SlaveInfo>()); }, false},
    // firmware memory and vendor functions
    {"IsROMErased", [](int p, int s, A, O o) { return ZET_IsROMErased(p, s, o.Slot<U>(0)); }, false},
    {"IsRunROMExist", [](int p, int s, A, O o) { return ZET_IsRunROMExist(p, s, o.Slot<U>(0)); }, false},
    {"EraseFLASH", [](int p, int s, A, O) { return ZET_EraseFLASH(p, s); }, false},
    {"WriteFLASH",
     [](int p, int s, A x, O) {
         // The block counts up from the low byte of a and wraps: a = 0xFE gives FE FF 00 01 and so
         // on. As with the table record, an odd c passes null in its place.
         std::uint8_t block[256];
         for (std::size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<std::uint8_t>(U(x.a) + i);
         return ZET_WriteFLASH(p, s, U(x.a), (x.c & 1) ? nullptr : block, x.b);
     },
     false},
    {"RebootBootROM", [](int p, int s, A, O) { return ZET_RebootBootROM(p, s); }, false},
    {"RebootRunROM", [](int p, int s, A, O) { return ZET_RebootRunROM(p, s); }, false},
    {"Drive2SetParam", [](int p, int s, A x, O) { return ZET_Drive2SetParam(p, s, x.a, x.b); }, false},
    {"Drive2Function",
     [](int p, int s, A x, O o) {
         return ZET_Drive2Function(p, s, x.a, x.b, x.c, o.Slot<uint16_t>(0), o.Slot<U>(1));
     },
     false},
    // slaves on the line
    {"IsSlaveExist", [](int p, int s, A, O) { return ZET_IsSlaveExist(p, s); }, true},
    {"AttachSlave", [](int p, int, A x, O) { return ZET_AttachSlave(p, x.a); }, true},
    {"Connect", [](int p, int, A x, O) { return ZET_Connect(p, U(x.a)); }, true},
    // transport primitives: a = start or register (low half) and count (high half)
    {"ReadRegisters",
     [](int p, int s, A x, O) {
         // Two bytes per register, up to 131070 for a count of 65535, so the destination has
         // exactly the size the count asks for and a sanitizer can catch a write past its end.
         // Outputs stays unused, so the null-output bit changes nothing here.
         std::vector<std::uint8_t> to = Buffer(2u * High16(x.a));
         return OnPort(p, [&](registry::CModbusPort& port) {
             // The mask lets c choose each mode value from 0 to 3 and nothing beyond.
             return port.ReadRegisters(static_cast<std::uint8_t>(s), Low16(x.a), High16(x.a), to.data(), x.c & 3);
         });
     },
     false},
    {"WriteRegisters",
     [](int p, int s, A x, O) {
         // The source is sized from the same count that is passed on, so a read beyond the payload
         // leaves the heap block and shows up.
         const std::vector<std::uint8_t> from = Buffer(2u * High16(x.a));
         return OnPort(p, [&](registry::CModbusPort& port) {
             return port.WriteRegisters(static_cast<std::uint8_t>(s), Low16(x.a), High16(x.a), from.data(),
                                        Budget(x.b), x.c & 3);
         });
     },
     false},
    {"VendorCommand",
     [](int p, int s, A x, O) {
         // b: write count (low half); c: mode (bits 0-1), no destination (bit 2),
         // budget (the rest)
         std::vector<std::uint8_t> to = Buffer(2u * High16(x.a));
         // Reading and writing have separate counts here, so each buffer is sized from its own:
         // the high half of a for the reply, the low half of b for the payload.
         const std::vector<std::uint8_t> from = Buffer(2u * Low16(x.b));
         return OnPort(p, [&](registry::CModbusPort& port) {
             // For example, c = 804 gives mode 0, no destination because bit 2 is set, and a
             // budget of 804 >> 3 = 100. The destination can be null while the read count is not
             // 0.
             return port.VendorCommand(static_cast<std::uint8_t>(s), Low16(x.a), High16(x.a),
                                       (x.c & 4) != 0 ? nullptr : to.data(), Low16(x.b), from.data(),
                                       Budget(x.c >> 3), x.c & 3);
         });
     },
     false},
    {"ReportSlaveId",
     [](int p, int s, A x, O) {
         // Locals stand in for output slots for the same reason as the heap buffers: they may be
         // written even when the command fails, which the untouched check would report.
         std::uint16_t word = 0;
         std::uint8_t byte = 0;
         return OnPort(p, [&](registry::CModbusPort& port) {
             return port.ReportSlaveId(static_cast<std::uint8_t>(s), &word, &byte, Budget(x.b), x.c & 1);
         });
     },
     false},
};

}  // namespace

// The count comes from the array itself, so a new entry needs no second edit. The fuzz target
// picks with six bits of a byte, modulo the count: with 60 entries each can be reached, and the
// values 60 to 63 land on the first four again. Entries past the 64th would never be picked.
const DriveCall* DriveCalls(std::size_t* count) {
    *count = sizeof kCalls / sizeof kCalls[0];
    // The array has static storage, so the caller may keep the pointer and must not free it.
    return kCalls;
}

}  // namespace fuzz
}  // namespace zm
