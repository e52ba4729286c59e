// The Windows port map: the address of port n is the environment variable
// ZETMOTION_PORT<n>, else its line in zetmotion-ports.txt beside the DLL, else
// COM<n>. Read at every opening, so a change applies to openings made after it.
#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "platform/port_map_text.h"

namespace zm {
namespace platform {

namespace {

// The folder of this DLL (not of the program that loaded it), with the
// separator at its end; empty when it cannot be told.
std::wstring module_folder() {
    HMODULE self = nullptr;
    // The address of port_address lies inside this DLL, which is how the system finds the right
    // module. The reference count stays unchanged, so no FreeLibrary is due.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&port_address), &self))
        return std::wstring();
    wchar_t buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameW(self, buf, MAX_PATH * 4);
    // A result equal to the buffer size means the path was cut, and a cut path could name another
    // folder.
    if (n == 0 || n >= MAX_PATH * 4) return std::wstring();
    std::wstring path(buf, n);
    const std::size_t slash = path.find_last_of(L"\\/");
    // Keeps the separator, so the caller can append the file name directly.
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

}  // namespace

AddressLookup port_address(std::uint8_t port, char* out, std::size_t cap) {
    AddressLookup r;
    // Needs cap of at least 1; a refusal leaves this empty string in out.
    out[0] = '\0';

    char name[24];
    std::snprintf(name, sizeof name, "ZETMOTION_PORT%u", static_cast<unsigned>(port));
    const DWORD n = GetEnvironmentVariableA(name, out, static_cast<DWORD>(cap));
    // On success n excludes the terminator; when the value does not fit, n is the size needed with
    // it. With cap 8, seven characters give 7 and eight give 9.
    if (n >= cap) {
        out[0] = '\0';
        r.source = AddressSource::Refused;
        std::snprintf(r.reason, sizeof r.reason, "Port map: %s is too long (%lu characters)", name,
                      static_cast<unsigned long>(n));
        return r;
    }
    // An unset variable gives 0, and so does an empty one; both go on to the file.
    if (n > 0) {
        r.source = AddressSource::Mapped;
        return r;
    }

    const std::wstring folder = module_folder();
    if (!folder.empty()) {
        const std::wstring file = folder + L"zetmotion-ports.txt";
        HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            LARGE_INTEGER size;
            std::vector<char> text;
            bool readable = GetFileSizeEx(h, &size) != 0;
            // Checked before the resize, so the file's size cannot force a large allocation.
            bool tooBig = readable && size.QuadPart > static_cast<LONGLONG>(kPortMapMaxBytes);
            if (readable && !tooBig) {
                text.resize(static_cast<std::size_t>(size.QuadPart));
                DWORD got = 0;
                // An empty file counts as readable without a ReadFile, while a short read counts
                // as a failure.
                readable =
                    text.empty() ||
                    (ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &got, nullptr) &&
                     got == text.size());
            }
            CloseHandle(h);
            char why[96] = {};
            // Starts as Refused, so an unreadable or oversized file takes the same exit as a
            // refused text, with its own words in why.
            PortMapVerdict v = PortMapVerdict::Refused;
            if (!readable)
                std::snprintf(why, sizeof why, "cannot be read");
            else if (tooBig)
                std::snprintf(why, sizeof why, "larger than %u bytes",
                              static_cast<unsigned>(kPortMapMaxBytes));
            else
                v = FindInPortMap(text.data(), text.size(), port, out, cap, why, sizeof why);
            if (v == PortMapVerdict::Found) {
                r.source = AddressSource::Mapped;
                return r;
            }
            if (v == PortMapVerdict::Refused) {
                // Clears whatever the search may have left in out.
                out[0] = '\0';
                r.source = AddressSource::Refused;
                std::snprintf(r.reason, sizeof r.reason, "Port map zetmotion-ports.txt %s", why);
                return r;
            }
        } else if (GetLastError() != ERROR_FILE_NOT_FOUND &&
                   GetLastError() != ERROR_PATH_NOT_FOUND) {
            // Only a missing file falls back to COM<n>. One that exists but cannot be opened stops
            // the lookup, so a port mapped elsewhere is not quietly opened as a COM device.
            r.source = AddressSource::Refused;
            std::snprintf(r.reason, sizeof r.reason,
                          "Port map zetmotion-ports.txt cannot be read (Last Error %lu)",
                          static_cast<unsigned long>(GetLastError()));
            return r;
        }
    }
    // Reached with no folder, no file, or a file that neither maps nor refuses this port; source
    // keeps its default value.
    std::snprintf(out, cap, "COM%u", static_cast<unsigned>(port));
    return r;
}

}  // namespace platform
}  // namespace zm
