// CFLog: the log writer of one port. Lines are buffered in an open stream and
// flushed only when asked; the file is opened with the first line and rotated by
// size. All of it runs under the writer's lock, named so that two processes
// logging the same port under the same file name take turns.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "platform/platform.h"

#if defined(__GNUC__)
#define ZM_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ZM_PRINTF_FORMAT(fmt, args)
#endif

namespace zm {
namespace log {

// Name of log file number k of a stem: stem + ".txt" for k < 1, else stem + "_k.txt".
std::wstring MakeLogFileName(const std::wstring& stem, int k);

class CFLog {
public:
    CFLog();
    virtual ~CFLog();
    CFLog(const CFLog&) = delete;
    CFLog& operator=(const CFLog&) = delete;

    // Sets the port's part of the file names and re-creates the lock under the
    // name portName + LogFileName. Used once, before anything is written.
    bool SetPortName(const std::wstring& name);

    // One line: time stamp, "[Error]" when isError, the formatted text, CR LF;
    // flush pushes it to the file at once.
    void WriteLine(int isError, int flush, const char* format, ...) ZM_PRINTF_FORMAT(4, 5);
    // The four kinds of line by name: a plain line, a plain line flushed at once
    // (closing and statistics lines), an error line (the detail of a failure),
    // an error line flushed at once (failed commands and openings).
    void Line(const char* format, ...) ZM_PRINTF_FORMAT(2, 3);
    void LineFlushed(const char* format, ...) ZM_PRINTF_FORMAT(2, 3);
    void ErrorLine(const char* format, ...) ZM_PRINTF_FORMAT(2, 3);
    void ErrorLineFlushed(const char* format, ...) ZM_PRINTF_FORMAT(2, 3);

    // "Recv_Buffer :" and the bytes in hex; never opens a file.
    void WriteRecvBuffer(const std::uint8_t* bytes, std::uint32_t count);

    // Writes the close line and closes the file now, waiting at most budgetMs
    // for the writer's lock: for the unload of a port whose object outlives it
    // because a call cut off by the end of the process still holds it.
    void CloseFileAtUnload(std::uint32_t budgetMs);

private:
    void Lock();
    void Unlock();
    void CloseFileLocked();
    bool OpenFile();
    bool Rotate();
    std::wstring Stem() const;
    // Formats the stamp of the current second into stamp_ (cached per second).
    void MakeStamp();
    void WriteStartLineIfDue();
    void Put(const char* text, std::size_t n);
    void WriteLineUnlocked(const char* format, ...) ZM_PRINTF_FORMAT(2, 3);
    void WriteLineV(bool isError, bool flush, const char* format, va_list args);

    // The log lock: guards the writer's file, size, stamp and header state.
    // Named (shared with other processes logging the same port under the same
    // file name) once SetPortName has run, unnamed before. Taken inside the
    // command lock; while it is held only the log-names lock (for the folder
    // and file name of an opening or rotation) and the local-time lock are
    // taken. The whole order: registry/lock_order.h.
    std::unique_ptr<platform::Mutex> unnamedLock_;
    std::unique_ptr<platform::NamedMutex> namedLock_;
    std::FILE* file_ = nullptr;
    bool headerWritten_ = false;
    std::wstring portName_;
    // Length of the open file including output still in the stream's buffer, so
    // the size check costs no system call.
    std::int64_t fileSize_ = 0;
    std::time_t stampTime_ = static_cast<std::time_t>(-1);
    char stamp_[32] = {0};
};

}  // namespace log
}  // namespace zm
