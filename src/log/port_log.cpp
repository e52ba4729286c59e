#include "log/port_log.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>

#include "log/log_settings.h"

namespace zm {
namespace log {

namespace {

// std::localtime shares one result buffer in the process; this lock keeps the
// writers of different ports from overwriting each other's result. Taken inside
// the log lock, with nothing taken while it is held (registry/lock_order.h).
platform::Mutex& LocalTimeLock() {
    static platform::Mutex* lock = new platform::Mutex;
    return *lock;
}

const std::size_t kStampLength = 19;  // "[%y-%m-%d %H:%M:%S]"

}  // namespace

std::wstring MakeLogFileName(const std::wstring& stem, int k) {
    if (k < 1) return stem + L".txt";
    wchar_t suffix[20];
    std::swprintf(suffix, 20, L"_%d.txt", k);
    return stem + suffix;
}

CFLog::CFLog() : unnamedLock_(new platform::Mutex) {}

CFLog::~CFLog() {
    Lock();
    CloseFileLocked();
    Unlock();
}

void CFLog::CloseFileLocked() {
    if (file_ == nullptr) return;
    WriteLineUnlocked("LOG CLOSE");
    std::fflush(file_);
    std::fclose(file_);
    file_ = nullptr;
}

void CFLog::CloseFileAtUnload(std::uint32_t budgetMs) {
    const bool locked =
        namedLock_ ? namedLock_->try_lock_for(budgetMs) : unnamedLock_->try_lock_for(budgetMs);
    if (!locked) return;
    CloseFileLocked();
    Unlock();
}

void CFLog::Lock() {
    if (namedLock_)
        namedLock_->lock();
    else
        unnamedLock_->lock();
}

void CFLog::Unlock() {
    if (namedLock_)
        namedLock_->unlock();
    else
        unnamedLock_->unlock();
}

bool CFLog::SetPortName(const std::wstring& name) {
    if (name == portName_) return true;
    portName_ = name;
    namedLock_.reset(new platform::NamedMutex(name + GetLogFileName()));
    unnamedLock_.reset();
    return true;
}

std::wstring CFLog::Stem() const {
    std::wstring stem = GetLogPath() + GetLogFileName();
    if (!portName_.empty()) stem += L"_" + portName_;
    return stem;
}

void CFLog::MakeStamp() {
    std::time_t now = std::time(nullptr);
    if (now == stampTime_) return;
    stampTime_ = now;
    std::tm local;
    {
        platform::LockGuard<platform::Mutex> g(LocalTimeLock());
        std::tm* t = std::localtime(&now);
        if (t == nullptr) {
            std::memset(&local, 0, sizeof local);
        } else {
            local = *t;
        }
    }
    if (std::strftime(stamp_, sizeof stamp_, "[%y-%m-%d %H:%M:%S]", &local) != kStampLength) {
        std::snprintf(stamp_, sizeof stamp_, "[00-00-00 00:00:00]");
    }
}

void CFLog::Put(const char* text, std::size_t n) {
    fileSize_ += static_cast<std::int64_t>(std::fwrite(text, 1, n, file_));
}

void CFLog::WriteStartLineIfDue() {
    if (headerWritten_) return;
    headerWritten_ = true;
    Put(stamp_, kStampLength);
    Put("LOG START\r\n", 11);
}

void CFLog::WriteLine(int isError, int flush, const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLineV(isError != 0, flush != 0, format, args);
    va_end(args);
}

#define ZM_NAMED_LINE(name, isError, flush)       \
    void CFLog::name(const char* format, ...) {   \
        va_list args;                             \
        va_start(args, format);                   \
        WriteLineV(isError, flush, format, args); \
        va_end(args);                             \
    }
ZM_NAMED_LINE(Line, false, false)
ZM_NAMED_LINE(LineFlushed, false, true)
ZM_NAMED_LINE(ErrorLine, true, false)
ZM_NAMED_LINE(ErrorLineFlushed, true, true)
#undef ZM_NAMED_LINE

void CFLog::WriteLineV(bool isError, bool flush, const char* format, va_list args) {
    if (LogEnabled.load(std::memory_order_relaxed) == 0) return;
    Lock();
    if (file_ == nullptr || fileSize_ >= LogMaxFileSize.load(std::memory_order_relaxed)) {
        OpenFile();
    }
    if (file_ == nullptr) {
        Unlock();
        return;
    }
    MakeStamp();
    WriteStartLineIfDue();
    Put(stamp_, kStampLength);
    if (isError) Put("[Error]", 7);
    int n = std::vfprintf(file_, format, args);
    if (n > 0) fileSize_ += n;
    Put("\r\n", 2);
    if (flush) std::fflush(file_);
    Unlock();
}

void CFLog::WriteLineUnlocked(const char* format, ...) {
    if (LogEnabled.load(std::memory_order_relaxed) == 0 || file_ == nullptr) return;
    MakeStamp();
    WriteStartLineIfDue();
    Put(stamp_, kStampLength);
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(file_, format, args);
    va_end(args);
    if (n > 0) fileSize_ += n;
    Put("\r\n", 2);
}

void CFLog::WriteRecvBuffer(const std::uint8_t* bytes, std::uint32_t count) {
    if (count == 0 || LogEnabled.load(std::memory_order_relaxed) == 0) return;
    Lock();
    if (file_ == nullptr) {
        Unlock();
        return;
    }
    // 13 + 3 per byte + CR LF; the receive buffer holds at most 512 bytes.
    static const char kHex[] = "0123456789ABCDEF";
    char line[13 + 3 * 512 + 2];
    std::memcpy(line, "Recv_Buffer :", 13);
    std::size_t n = 13;
    if (count > 512) count = 512;
    for (std::uint32_t i = 0; i < count; ++i) {
        line[n++] = ' ';
        line[n++] = kHex[bytes[i] >> 4];
        line[n++] = kHex[bytes[i] & 0x0F];
    }
    line[n++] = '\r';
    line[n++] = '\n';
    Put(line, n);
    Unlock();
}

bool CFLog::OpenFile() {
    if (file_ != nullptr) return Rotate();
    std::FILE* f = platform::open_log_append(MakeLogFileName(Stem(), 0));
    if (f == nullptr) return false;
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    file_ = f;
    fileSize_ = size > 0 ? size : 0;
    if (fileSize_ < LogMaxFileSize.load(std::memory_order_relaxed)) return true;
    return Rotate();
}

// Moves number k-1 to k from the oldest down, the current file to 1, and starts
// a new current file. A file another program holds is never moved, replaced or
// emptied: a held number stays where it is, and a held current file goes on
// being appended to.
bool CFLog::Rotate() {
    Lock();
    if (file_ != nullptr) {
        std::fflush(file_);
        std::fclose(file_);
        file_ = nullptr;
    }
    Unlock();

    using platform::FileState;
    const std::wstring stem = Stem();
    const int backups = LogBackupCount.load(std::memory_order_relaxed);
    for (int k = backups; k >= 1; --k) {
        const std::wstring older = MakeLogFileName(stem, k - 1);
        if (platform::probe_file(older) != FileState::Free) continue;
        const std::wstring newer = MakeLogFileName(stem, k);
        if (platform::probe_file(newer) == FileState::Held) continue;
        platform::remove_file(newer);
        platform::rename_file(older, newer);
    }

    // Whatever is still under the current name was not moved away. Its content
    // is kept and appended to, so that no line is lost; its size counts afresh,
    // so the next try comes after another LogMaxFileSize bytes (trying at every
    // line would move the older files up one number per line). Only with no
    // older files to keep does a free current file start afresh.
    const std::wstring current = MakeLogFileName(stem, 0);
    const FileState left = platform::probe_file(current);
    const bool keep = left == FileState::Held || (left == FileState::Free && backups > 0);
    std::FILE* f = keep ? platform::open_log_append(current) : platform::open_log_truncate(current);
    fileSize_ = 0;
    file_ = f;
    return f != nullptr;
}

}  // namespace log
}  // namespace zm
