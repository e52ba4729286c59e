#include "log/log_folder.h"

#include "log/log_input.h"
#include "log/log_settings.h"
#include "platform/platform.h"

namespace zm {
namespace log {

namespace {

// The log-choice lock: guards the choice of the default log folder and name at
// port opening. Taken before the registry lock, with nothing else held
// (registry/lock_order.h). Built on first use and
// never destroyed: port openings on threads still running while the process
// ends may take it.
platform::Mutex& ChoiceLock() {
    static platform::Mutex* lock = new platform::Mutex;
    return *lock;
}

using Guard = platform::LockGuard<platform::Mutex>;

// The folder of the process's executable file, ending in a separator: the
// executable's path up to and including its last separator. Windows also
// splits at a forward slash, as the system's own path splitting does, and keeps
// a bare drive ("C:") when there is no separator at all. The whole path is used
// however long it is; nothing is cut to a fixed buffer.
std::wstring ExecutableFolder() {
    std::wstring exe;
    if (!platform::executable_path(exe)) return std::wstring();
    const bool windows = platform::path_separator() == L'\\';
    const std::size_t cut = windows ? exe.find_last_of(L"\\/") : exe.find_last_of(L'/');
    if (cut != std::wstring::npos) return exe.substr(0, cut + 1);
    if (windows && exe.size() >= 2 && exe[1] == L':') return exe.substr(0, 2);
    return std::wstring();
}

}  // namespace

bool SetLogFolder(const wchar_t* path) noexcept {
    try {
        const wchar_t sep = platform::path_separator();
        // Taken as given, relative or absolute, without any normalisation.
        std::wstring folder = (path == nullptr || path[0] == L'\0') ? ExecutableFolder() : path;
        if (folder.empty()) return false;
        // Only the platform's own separator counts (a forward slash does not on
        // Windows, a backslash does not on POSIX).
        if (folder.back() != sep) folder += sep;
        if (!platform::is_directory(folder)) return false;
        SetLogPath(folder);
        return true;
    } catch (...) {
        return false;
    }
}

void ApplyLogDefaults() noexcept {
    try {
        Guard g(ChoiceLock());
        if (LogPathSet.load() == 0) {
            std::wstring appData;
            if (platform::app_data_folder(appData)) {
                const wchar_t sep = platform::path_separator();
                std::wstring folder = appData;
                folder += sep;
                folder += L"KESTRAV";
                folder += sep;
                folder += L"Pellarino";
                folder += sep;
                SetLogFolder(folder.c_str());  // a refused folder leaves LogPath as it was
                LogPathSet.store(1);
            }
        }
        if (LogFileNameSet.load() == 0) {
            SetLogFileName(L"Modbus_Logfile");
            LogFileNameSet.store(1);
        }
    } catch (...) {
        // Out of memory: the opening goes on with the settings as they are.
    }
}

bool ChooseLogFolder(const wchar_t* path) noexcept {
    try {
        Guard g(ChoiceLock());
        LogPathSet.store(1);
        return SetLogFolder(path);
    } catch (...) {
        return false;
    }
}

bool ChooseLogFileName(const wchar_t* name) noexcept {
    try {
        Guard g(ChoiceLock());
        LogFileNameSet.store(1);
        // A base name is a file name in the log folder: a path, "..", or a
        // control character would place the files (and the lock) elsewhere.
        if (!IsPlainFileName(name)) return false;
        SetLogFileName(name);
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace log
}  // namespace zm
