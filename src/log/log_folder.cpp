#include "log/log_folder.h"

#include "log/log_settings.h"
#include "platform/platform.h"

namespace zm {
namespace log {

void ApplyLogDefaults() {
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
            SetLogFolder(folder.c_str());
            LogPathSet.store(1);
        }
    }
    if (LogFileNameSet.load() == 0) {
        SetLogFileName(L"Modbus_Logfile");
        LogFileNameSet.store(1);
    }
}

bool SetLogFolder(const wchar_t* path) {
    const wchar_t sep = platform::path_separator();
    std::wstring folder;
    if (path == nullptr || path[0] == L'\0') {
        std::wstring exe;
        if (!platform::executable_path(exe)) return false;
        const std::size_t cut = exe.find_last_of(sep);
        if (cut == std::wstring::npos) return false;
        folder = exe.substr(0, cut + 1);
    } else {
        folder = path;
    }
    if (folder.empty()) return false;
    if (folder.back() != sep) folder += sep;
    if (!platform::is_directory(folder)) return false;
    SetLogPath(folder);
    return true;
}

}  // namespace log
}  // namespace zm
