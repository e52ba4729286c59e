// Which raw registers zet can write, and through which library function: the
// public functions write no arbitrary register, but a parameter, an output
// register and a position-table field are each a register (pair) of the drive's
// map, and their functions write exactly that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zet {

struct WritableRegister {
    enum Kind { kParameter, kOutput, kItemField } kind;
    bool wide;         // a register pair (32-bit value, upper half first)
    int32_t index;     // parameter number, output index, item number
    int32_t selector;  // kItemField: the field's byte offset
    std::string name;  // "parameter 7", "output register 3", "item 2 field dw4"
};

// The writable register at that address, or nothing.
std::optional<WritableRegister> FindWritableRegister(uint32_t reg);

// The rule above in words, for the message when a register is not writable.
std::string WritableRegisterRule();

}  // namespace zet
