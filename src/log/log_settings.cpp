#include "log/log_settings.h"

#include "platform/platform.h"

namespace zm {
namespace log {

std::atomic<std::int32_t> LogEnabled{1};
std::atomic<std::int32_t> LogLevel{0};
std::atomic<std::int32_t> LogMaxFileSize{kDefaultMaxFileSize};
std::atomic<std::int32_t> LogBackupCount{kDefaultBackupCount};
std::atomic<std::int32_t> LogPathSet{0};
std::atomic<std::int32_t> LogFileNameSet{0};

namespace {

// The two strings and their lock live in one object that is built on first use
// and never destroyed: port logs written during unload, and threads still
// inside the library when the process exits, may read them until the very end.
struct NameSettings {
    // The log-names lock: guards path and fileName for one copy or one change;
    // taken inside the log lock and the log-choice lock, nothing is taken while
    // it is held (registry/lock_order.h).
    platform::Mutex lock;
    std::wstring path;
    std::wstring fileName{L"Logfile"};
};

NameSettings& Names() {
    static NameSettings* names = new NameSettings;
    return *names;
}

}  // namespace

std::wstring GetLogPath() {
    NameSettings& n = Names();
    platform::LockGuard<platform::Mutex> g(n.lock);
    return n.path;
}

void SetLogPath(const std::wstring& path) {
    NameSettings& n = Names();
    platform::LockGuard<platform::Mutex> g(n.lock);
    n.path = path;
}

std::wstring GetLogFileName() {
    NameSettings& n = Names();
    platform::LockGuard<platform::Mutex> g(n.lock);
    return n.fileName;
}

void SetLogFileName(const std::wstring& name) {
    NameSettings& n = Names();
    platform::LockGuard<platform::Mutex> g(n.lock);
    n.fileName = name;
}

}  // namespace log
}  // namespace zm
