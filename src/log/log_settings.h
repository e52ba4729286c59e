// Process-wide log settings shared by every port's log writer.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zm {
namespace log {

// Nonzero: lines are written. Read by every logging thread without a lock.
extern std::atomic<std::int32_t> LogEnabled;
// Threshold for the result lines of the exported drive functions.
extern std::atomic<std::int32_t> LogLevel;
// Size at which a log file is rotated, and the number of older files kept.
// They have no public setter; tests of the rotation may lower the size.
extern std::atomic<std::int32_t> LogMaxFileSize;
extern std::atomic<std::int32_t> LogBackupCount;

constexpr std::int32_t kDefaultMaxFileSize = 10485760;
constexpr std::int32_t kDefaultBackupCount = 9;

// The folder and the base name of the log files. They are read when a file is
// opened or rotated and may be changed meanwhile by another thread, so they are
// kept behind a short lock of their own and handed out as copies.
std::wstring GetLogPath();
void SetLogPath(const std::wstring& path);
std::wstring GetLogFileName();
void SetLogFileName(const std::wstring& name);

// The folder or the base name has been chosen (by the application or by the
// first port opening); the defaults are then no longer installed.
extern std::atomic<std::int32_t> LogPathSet;
extern std::atomic<std::int32_t> LogFileNameSet;

}  // namespace log
}  // namespace zm
