/*
 * Turns status words and alarm types into text for display. The bit lists run from bit 0 upwards,
 * and where the ZET_ lookups return null for a bit or an alarm, its number is shown instead, so no
 * set bit goes unmentioned.
 */
#include "axis_bits.h"

namespace zet {

std::string AxisBitNames(uint32_t status) {
    if (status == 0) return "none";
    std::string out;
    for (unsigned b = 0; b < 32; ++b) {
        if ((status & (1u << b)) == 0) continue;
        if (!out.empty()) out += ' ';
        const char* name = ZET_AxisBitName(b);
        out += name != nullptr ? name : "bit" + std::to_string(b);
    }
    return out;
}

std::string AlarmName(unsigned type) {
    const char* name = ZET_AlarmName(type);
    return name != nullptr ? name : "alarm " + std::to_string(type);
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
