// Win32 folders and files. Log files are opened with sharing modes: while a
// port writes its current file, other programs may read it but not write it.
#include "platform/platform.h"

#include <windows.h>
#include <shlobj.h>
#include <share.h>

#include <cstdio>
#include <vector>

namespace zm {
namespace platform {

bool app_data_folder(std::wstring& out) {
    wchar_t buf[MAX_PATH] = {};
    // The roaming folder's current location, not its default one.
    if (SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buf) != S_OK)
        return false;
    std::wstring path(buf);
    while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    if (path.empty()) return false;
    out = path;
    return true;
}

bool executable_path(std::wstring& out) {
    // The buffer grows until the whole path fits (GetModuleFileNameW truncates
    // silently and answers the buffer's size then).
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
        std::vector<wchar_t> buf(size);
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), size);
        if (n == 0) return false;
        if (n < size) {
            out.assign(buf.data(), n);
            return true;
        }
    }
    return false;
}

bool is_directory(const std::wstring& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

wchar_t path_separator() { return L'\\'; }

std::FILE* open_log_append(const std::wstring& path) {
    return _wfsopen(path.c_str(), L"ab", _SH_DENYWR);
}

std::FILE* open_log_truncate(const std::wstring& path) {
    return _wfsopen(path.c_str(), L"wb", _SH_DENYWR);
}

FileState probe_file(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return FileState::Free;
    }
    switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return FileState::Missing;
    case ERROR_ACCESS_DENIED: {
        // A folder cannot be opened as a file and answers "access denied".
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return FileState::Missing;
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileState::Missing : FileState::Held;
    }
    default:  // a sharing violation: another program has the file open
        return FileState::Held;
    }
}

bool remove_file(const std::wstring& path) { return _wremove(path.c_str()) == 0; }

bool rename_file(const std::wstring& from, const std::wstring& to) {
    return _wrename(from.c_str(), to.c_str()) == 0;
}

}  // namespace platform
}  // namespace zm
