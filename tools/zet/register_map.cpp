/*
 * Sorts a raw register address into one of three ranges, parameters, output registers or the
 * position table, and returns what is needed to write it: kind, width, index and, for a table
 * field, its byte offset. An address outside the ranges, or inside one but not where a value
 * begins, gives nothing.
 */
#include "register_map.h"

#include "item_csv.h"

namespace zet {

namespace {

constexpr uint32_t kParameters = 5000;  // parameter p: 5000 + 2p, a pair
constexpr uint32_t kOutputs = 1041;     // output register k: 1041 + k, k 0 to 8
constexpr uint32_t kTable = 10000;      // item i: 32 registers from 10000 + 32i
constexpr uint32_t kItemRegisters = 32;

}  // namespace

std::optional<WritableRegister> FindWritableRegister(uint32_t reg) {
    // Only the first register of a pair is accepted: 5014 is parameter 7, while 5015 is refused.
    // The last one is 5510, parameter 255.
    if (reg >= kParameters && reg < kParameters + 2 * 256 && (reg - kParameters) % 2 == 0) {
        const int32_t p = static_cast<int32_t>((reg - kParameters) / 2);
        return WritableRegister{WritableRegister::kParameter, true, p, 0,
                                "parameter " + std::to_string(p)};
    }
    if (reg >= kOutputs && reg <= kOutputs + 8) {
        const int32_t k = static_cast<int32_t>(reg - kOutputs);
        return WritableRegister{WritableRegister::kOutput, false, k, 0,
                                "output register " + std::to_string(k)};
    }
    if (reg >= kTable && reg <= 0xFFFF) {
        const int32_t item = static_cast<int32_t>((reg - kTable) / kItemRegisters);
        // Field offsets count bytes, two to a register. Register 10066 lies 66 past the table
        // start, which is item 2, register 2 within it, so byte offset 4.
        const uint32_t offset = 2 * ((reg - kTable) % kItemRegisters);
        for (const ItemField& f : ItemFields()) {
            if (f.offset != offset) continue;
            return WritableRegister{WritableRegister::kItemField, f.wide, item,
                                    static_cast<int32_t>(offset),
                                    "item " + std::to_string(item) + " field " + f.name};
        }
    }
    return std::nullopt;
}

std::string WritableRegisterRule() {
    return "the library writes registers only through its functions: a parameter (register 5000 + "
           "2p, "
           "a pair), an output register (1041 to 1049) or the first register of a position-table "
           "field "
           "(10000 + 32 x item + offset/2)";
}

}  // namespace zet
