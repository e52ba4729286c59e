// Win32 text: wide text to the ANSI code page; characters the code page lacks
// become its default character.
#include "platform/platform.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace zm {
namespace platform {

std::uint32_t wide_to_narrow(const wchar_t* src, char* dst, std::uint32_t cap) {
    if (!src) return 0;
    const int needed = WideCharToMultiByte(CP_ACP, 0, src, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return 0;
    if (!dst || cap == 0) return static_cast<std::uint32_t>(needed);
    if (static_cast<std::uint32_t>(needed) <= cap) {
        if (WideCharToMultiByte(CP_ACP, 0, src, -1, dst, static_cast<int>(cap), nullptr, nullptr) <=
            0) {
            dst[0] = '\0';
            return 0;
        }
        return static_cast<std::uint32_t>(needed);
    }
    // Too small: convert whole, then keep what fits and terminate.
    std::vector<char> full(static_cast<std::size_t>(needed));
    if (WideCharToMultiByte(CP_ACP, 0, src, -1, full.data(), needed, nullptr, nullptr) <= 0) {
        dst[0] = '\0';
        return 0;
    }
    std::memcpy(dst, full.data(), cap - 1);
    dst[cap - 1] = '\0';
    return static_cast<std::uint32_t>(needed);
}

}  // namespace platform
}  // namespace zm
