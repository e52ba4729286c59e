#include "axis_bits.h"

namespace zet {

namespace {

const char* const kBitNames[32] = {
    "servo-on",    "alarm",         "moving",       "in-position", "origin-found",   "plus-limit",
    "minus-limit", "origin-search", "table-running", "pushing",     "velocity-move",
};

}  // namespace

std::string AxisBitNames(uint32_t status) {
    if (status == 0) return "none";
    std::string out;
    for (unsigned b = 0; b < 32; ++b) {
        if ((status & (1u << b)) == 0) continue;
        if (!out.empty()) out += ' ';
        out += kBitNames[b] != nullptr ? kBitNames[b] : "bit" + std::to_string(b);
    }
    return out;
}

std::string AlarmName(unsigned type) {
    switch (type) {
    case 0: return "none";
    case 1: return "servo off (motion refused)";
    default: return "alarm " + std::to_string(type);
    }
}

std::string SetBitList(uint32_t word) {
    if (word == 0) return "none";
    std::string out;
    for (unsigned b = 0; b < 32; ++b) {
        if ((word & (1u << b)) == 0) continue;
        if (!out.empty()) out += ", ";
        out += std::to_string(b);
    }
    return out;
}

}  // namespace zet
