// Position table: whole items (32 registers from 10000 + 32 x item, one
// transaction each way), single fields chosen by their byte offset in the item
// record, saving to and reloading from ROM, and running an item through the
// command registers 2038-2039.
#include "api/api_support.h"
#include "api/drive_layout_commands.h"

using namespace zm::api;

namespace {

constexpr std::uint16_t kStoreTable = 2037;
constexpr std::uint16_t kRunItem = 2038;  // item number, then the run mode
constexpr std::uint16_t kLoadTable = 2091;
// The budgets, in milliseconds, go with each write or command; a reload from ROM gets 5000 against
// 2000 for a store, and plain register writes get 100.
constexpr std::uint32_t kStoreBudgetMs = 2000;
constexpr std::uint32_t kLoadBudgetMs = 5000;
constexpr std::uint32_t kWriteBudgetMs = 100;

// Run modes, sent as the second word of the pair at 2038, so they land in 2039. Mode 1 comes from
// ZET_PosTableRunItem; 2 and 3 come from ZET_PosTableSingleRunItem, chosen by its flag.
constexpr std::uint16_t kRunSequence = 1;
constexpr std::uint16_t kRunSingle = 2;
constexpr std::uint16_t kRunSingleFlagged = 3;

// None is a refusal rather than a width: the single-field calls answer it with
// RETURN_COMMAND_ERROR and send nothing to the drive.
enum class FieldWidth { None, Word, Dword };

// The width of the field that starts at this byte offset of the item record;
// offsets inside a field, odd ones and those past the record name none.
FieldWidth FieldAt(std::uint16_t offset) {
    switch (offset) {
    case 0:
    case 4:
    case 8:
    case 40:
    case 48:
    case 52: return FieldWidth::Dword;
    case 44:
    case 46:
    case 56: return FieldWidth::Word;
    default:
        // Fourteen consecutive words fill bytes 12 to 38. Offset 14 is a word; 13 is odd, 42 is
        // the second half of the dword at 40, and 58 lies past the last field, so these three give
        // None.
        return (offset >= 12 && offset <= 38 && offset % 2 == 0) ? FieldWidth::Word
                                                                 : FieldWidth::None;
    }
}

// The field's first register: computed in 32 bits, sent modulo 65536.
std::uint16_t FieldRegister(std::int32_t item, std::uint16_t offset) {
    // Two bytes fill one register, hence offset / 2: item 3, offset 40 gives 10000 + 96 + 20 =
    // 10116. The unsigned arithmetic keeps a large or negative item from being a signed overflow.
    return static_cast<std::uint16_t>(10000u + 32u * static_cast<std::uint32_t>(item) +
                                      offset / 2u);
}

// Keeps the low 16 bits, so 65537 becomes 1. FieldRegister takes the full number yet reaches the
// same item, because 32 x 65536 vanishes modulo 65536.
std::uint16_t ItemNumber(std::int32_t item) { return static_cast<std::uint16_t>(item); }

// The six leading fields that a whole-item line shows; 0 for a null record.
struct ItemShown {
    int dw0 = 0, dw4 = 0, dw8 = 0, w12 = 0, w14 = 0, w16 = 0;
};

// Copies the fields out first, so that the log lines of the read and write calls can print six
// numbers even when the caller passed a null record.
ItemShown ShownItem(const ZET_PosTableItem* item) {
    ItemShown v;
    if (item != nullptr) {
        v.dw0 = item->dw0;
        v.dw4 = item->dw4;
        v.dw8 = item->dw8;
        v.w12 = item->w12;
        v.w14 = item->w14;
        v.w16 = item->w16;
    }
    return v;
}

std::int32_t RunItem(CallContext& c, std::int32_t item, std::uint16_t mode) {
    // The order matters: the first element goes to 2038, the second to 2039. Sending both in one
    // write keeps the mode from reaching the drive apart from its item number.
    const std::uint16_t values[2] = {ItemNumber(item), mode};
    return c.port.WriteRegisters(c.slave, kRunItem, 2, values, kWriteBudgetMs, kModeSwap16);
}

}  // namespace

extern "C" {

ZET_API int32_t ZET_CALL ZET_PosTableReadItem(int32_t port, int32_t slave, int32_t itemNo,
                                              ZET_PosTableItem* item) {
    // The first callable does the transfer, the second formats the result line from its return
    // code. The record is therefore looked at after the read, and the line shows what it holds by
    // then.
    return DriveCall(
        port, slave, kLogRead,
        [&](CallContext& c) {
            return ReadRegisterBlock(c.port, c.slave, ItemNumber(itemNo), item);
        },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            const ItemShown v = ShownItem(item);
            log.Line(
                "ZET_PosTableReadItem(P%d, S%d, %u, [%d, %d, %d, %d, %d, %d, ...]) "
                "return %d",
                p, s, static_cast<unsigned>(ItemNumber(itemNo)), v.dw0, v.dw4, v.dw8, v.w12, v.w14,
                v.w16, r);
        });
}

ZET_API int32_t ZET_CALL ZET_PosTableWriteItem(int32_t port, int32_t slave, int32_t itemNo,
                                               const ZET_PosTableItem* item) {
    // Logged in the stored-data class, unlike the read. Saving the table to ROM is a separate
    // call, ZET_PosTableWriteROM.
    return DriveCall(
        port, slave, kLogStoredData,
        [&](CallContext& c) {
            return WriteRegisterBlock(c.port, c.slave, ItemNumber(itemNo), item);
        },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            const ItemShown v = ShownItem(item);
            log.Line(
                "ZET_PosTableWriteItem(P%d, S%d, %u, [%d, %d, %d, %d, %d, %d, ...]) "
                "return %d",
                p, s, static_cast<unsigned>(ItemNumber(itemNo)), v.dw0, v.dw4, v.dw8, v.w12, v.w14,
                v.w16, r);
        });
}

ZET_API int32_t ZET_CALL ZET_PosTableWriteROM(int32_t port, int32_t slave) {
    // The format must keep its three conversions in this order, port, slave, result, since the
    // arguments are supplied inside CommandCall.
    return CommandCall(port, slave, kLogStoredData, kStoreTable, ZET_STORE_WORD, kStoreBudgetMs,
                       "ZET_PosTableWriteROM(P%d, S%d) return %d");
}

ZET_API int32_t ZET_CALL ZET_PosTableReadROM(int32_t port, int32_t slave) {
    return CommandCall(port, slave, kLogStoredData, kLoadTable, ZET_LOAD_WORD, kLoadBudgetMs,
                       "ZET_PosTableReadROM(P%d, S%d) return %d");
}

ZET_API int32_t ZET_CALL ZET_PosTableRunItem(int32_t port, int32_t slave, int32_t itemNo) {
    return DriveCall(
        port, slave, kLogAction, [&](CallContext& c) { return RunItem(c, itemNo, kRunSequence); },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_PosTableRunItem(P%d, S%d, %u) return %d", p, s,
                     static_cast<unsigned>(ItemNumber(itemNo)), r);
        });
}

ZET_API int32_t ZET_CALL ZET_PosTableSingleRunItem(int32_t port, int32_t slave, int32_t flag,
                                                   int32_t itemNo) {
    return DriveCall(
        port, slave, kLogAction,
        [&](CallContext& c) {
            // Any nonzero flag selects mode 3, zero selects mode 2. The log line prints the flag
            // as passed, so a flag of 5 shows as 5 although mode 3 was sent.
            return RunItem(c, itemNo, flag != 0 ? kRunSingleFlagged : kRunSingle);
        },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_PosTableSingleRunItem(P%d, S%d, %d, %u) return %d", p, s, flag,
                     static_cast<unsigned>(ItemNumber(itemNo)), r);
        });
}

ZET_API int32_t ZET_CALL ZET_PosTableReadOneItem(int32_t port, int32_t slave, int32_t itemNo,
                                                 int32_t selector, int32_t* value) {
    const uint16_t field = static_cast<uint16_t>(selector);
    return DriveCall(
        port, slave, kLogRead,
        [&](CallContext& c) {
            const uint16_t reg = FieldRegister(itemNo, field);
            switch (FieldAt(field)) {
            case FieldWidth::Dword: return ReadDword(c, reg, value);
            case FieldWidth::Word: return ReadWord(c, reg, value);
            case FieldWidth::None: break;
            }
            return c.port.RefuseUnsent(c.slave);
        },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_PosTableReadOneItem(P%d, S%d, %u, %u, [%d]) return %d", p, s,
                     static_cast<unsigned>(ItemNumber(itemNo)), static_cast<unsigned>(field),
                     ShownValue(value), r);
        });
}

ZET_API int32_t ZET_CALL ZET_PosTableWriteOneItem(int32_t port, int32_t slave, int32_t itemNo,
                                                  int32_t selector, int32_t value) {
    const uint16_t field = static_cast<uint16_t>(selector);
    return DriveCall(
        port, slave, kLogStoredData,
        [&](CallContext& c) {
            const uint16_t reg = FieldRegister(itemNo, field);
            switch (FieldAt(field)) {
            case FieldWidth::Dword:
                return c.port.WriteRegisters(c.slave, reg, 2, &value, kWriteBudgetMs, kModeSwap32);
            case FieldWidth::Word:
                return WriteWord(c, reg, static_cast<uint16_t>(value), kWriteBudgetMs);
            case FieldWidth::None: break;
            }
            return c.port.RefuseUnsent(c.slave);
        },
        [&](CFLog& log, unsigned p, unsigned s, int32_t r) {
            log.Line("ZET_PosTableWriteOneItem(P%d, S%d, %u, %u, %d) return %d", p, s,
                     static_cast<unsigned>(ItemNumber(itemNo)), static_cast<unsigned>(field), value,
                     r);
        });
}

}  // extern "C"
