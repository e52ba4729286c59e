/*
 * Vets text that applications hand to the logging code, using one shared test for control
 * characters: a file name containing one is refused, while a message gets it replaced by a visible
 * escape. Neither function keeps state, and both accept null, as a refusal or as empty text.
 */
#include "log/log_input.h"

#include <cwchar>

#include "platform/platform.h"

namespace zm {
namespace log {

namespace {

bool IsControl(wchar_t c) {
    const unsigned long u = static_cast<unsigned long>(c);
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

}  // namespace

bool IsPlainFileName(const wchar_t* name) {
    if (name == nullptr || name[0] == L'\0') return false;
    if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) return false;
    const bool windows = platform::path_separator() == L'\\';
    for (const wchar_t* p = name; *p != L'\0'; ++p) {
        if (*p == L'/' || *p == L'\\' || IsControl(*p)) return false;
        if (windows && *p == L':') return false;
    }
    return true;
}

std::wstring EscapeControlCharacters(const wchar_t* text) {
    std::wstring out;
    if (text == nullptr) return out;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        const wchar_t c = *p;
        if (!IsControl(c)) {
            out += c;
        } else if (c == L'\r') {
            out += L"\\r";
        } else if (c == L'\n') {
            out += L"\\n";
        } else if (c == L'\t') {
            out += L"\\t";
        } else {
            wchar_t code[8];
            const unsigned u = static_cast<unsigned>(c);
            std::swprintf(code, 8, u <= 0xFF ? L"\\x%02X" : L"\\u%04X", u);
            out += code;
        }
    }
    return out;
}

}  // namespace log
}  // namespace zm
