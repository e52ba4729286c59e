// The exported functions that steer the logging of all ports: on and off, the
// level of the result lines, the folder and base name of the files, and the
// application's own lines in a port's log.
//
// ZET_PrintCustomLog is the one place in the logging code that reaches the
// registry: it must find the port whose log it writes to.
#include <atomic>
#include <string>
#include <vector>

#include "log/log_folder.h"
#include "log/log_input.h"
#include "log/log_settings.h"
#include "platform/platform.h"
#include "registry/modbus_master.h"
#include "zetmotion.h"

extern "C" {

ZET_API void ZET_CALL ZET_EnableLog(int32_t enable) {
    zm::log::LogEnabled.store(enable);  // any nonzero value means on
}

ZET_API void ZET_CALL ZET_SetLogLevel(int32_t level) {
    zm::log::LogLevel.store(level);  // unchecked: 0 and below log no result line
}

ZET_API int32_t ZET_CALL ZET_SetLogPath(const wchar_t* path) {
    return zm::log::ChooseLogFolder(path) ? 1 : 0;
}

ZET_API int32_t ZET_CALL ZET_SetLogFileName(const wchar_t* name) {
    return zm::log::ChooseLogFileName(name) ? 1 : 0;
}

ZET_API void ZET_CALL ZET_PrintCustomLog(int32_t port, int32_t level, const wchar_t* text) {
    try {
        if (zm::log::LogLevel.load() < level) return;
        if (text == nullptr) return;
        // One call, one line: CR, LF and the other control characters are
        // written as escapes, so the text can neither break the line nor forge
        // another one.
        const std::wstring line = zm::log::EscapeControlCharacters(text);
        // Bytes of the converted text, terminator included; 0 for a failed
        // conversion.
        const std::uint32_t need = zm::platform::wide_to_narrow(line.c_str(), nullptr, 0);
        if (need == 0) return;
        const std::uint8_t number = static_cast<std::uint8_t>(port);
        // Keeps the port, and so its log, alive while the line is written, even
        // when another thread closes the port meanwhile.
        zm::registry::PortRef ref = zm::registry::Registry().FindPort(number);
        std::string narrow(static_cast<std::size_t>(need) + 1, '\0');
        zm::platform::wide_to_narrow(line.c_str(), &narrow[0], need);
        if (ref) {
            // The text is an argument, never the format: '%' in it is written as is.
            ref->Log().LineFlushed("CUSTOM MSG (P%d):%s", static_cast<int>(number), narrow.c_str());
        }
    } catch (...) {
        // No memory for the text: the line is dropped, as any log line may be.
    }
}

}  // extern "C"
