// The operating-system seam. The core (transport, registry, api, log) calls only
// these operations; exactly one of platform/posix or platform/win32 implements
// them in a build, and the unit tests swap the serial channel and the clock for a
// scripted one. No operating-system type crosses this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace zm {
namespace platform {

// ---------------------------------------------------------------- serial channel

// Opaque channel handle: a file descriptor on POSIX, a HANDLE value on Win32.
struct SerialHandle {
    std::intptr_t value = -1;
    bool valid() const { return value != -1; }
};

// The configuration step of an opening that failed. Log lines name the Windows
// step on every platform, so a log reads the same everywhere; the network steps
// have lines of their own.
enum class OpenStep {
    None = 0,    // opened
    CreateFile,  // "CreatFile failed"
    SetCommMask,
    SetupComm,
    PurgeComm,
    SetCommTimeouts,
    SetCommState,
    Resolve,  // the host name of a network address did not resolve
    Connect,  // no connection to the host within the connect time-out
};

struct OpenResult {
    SerialHandle handle;  // valid only when failedStep is None
    OpenStep failedStep = OpenStep::None;
    std::uint32_t error = 0;  // GetLastError / errno of the failed step
};

// How the core must react to a failed purge, write or read (the Windows error it
// corresponds to). A "give-up" kind makes the channel count as closed at once.
enum class ErrorKind {
    Other = 0,
    AccessDenied,   // ERROR_ACCESS_DENIED (5)
    InvalidHandle,  // ERROR_INVALID_HANDLE (6)
    GenFailure,     // ERROR_GEN_FAILURE (31): the device went away
};

// Character framing of a serial line; the default is 8N1.
enum class Parity : std::uint8_t { None = 0, Odd = 1, Even = 2 };
struct LineSettings {
    Parity parity = Parity::None;
    std::uint8_t stopBits = 1;  // 1 or 2
};

// Where port n's line is, as a port address text ("COM3", "/dev/ttyUSB0",
// "tcp://host:4001?latency=20"): POSIX from ZET_SetPortDevice, else
// /dev/ttyS<n-1>; Win32 from the port map (ZETMOTION_PORT<n>, else
// zetmotion-ports.txt beside the DLL), else COM<n>.
enum class AddressSource {
    Default,  // no mapping: the platform's own name for port n
    Mapped,   // an address set for this port
    None,     // the port has no device (POSIX port 0 unmapped)
    Refused,  // a mapping that cannot be used; reason tells why. Never open
              // anything else in its place.
};
struct AddressLookup {
    AddressSource source = AddressSource::Default;
    char reason[192] = {};  // for Refused: a line for the log
};
// Copies the address of the port into out (cap bytes, terminated). Does not
// allocate.
AddressLookup port_address(std::uint8_t port, char* out, std::size_t cap);

// Opens the serial device (a device path, or COM<n> on Win32) for Modbus RTU:
// raw, no flow control, DTR and RTS raised where the device has them, the
// framing of line (8N1 by default). port is the port number the opening is
// for. On any failure nothing stays open.
OpenResult serial_open(std::uint8_t port, const char* device, std::uint32_t baud,
                       const LineSettings& line);

// Drops received data not yet read. false: failed, *error set.
bool serial_purge(SerialHandle h, std::uint32_t* error);

// Writes all n bytes and returns when the driver has sent them. false: failed.
bool serial_write(SerialHandle h, const std::uint8_t* data, std::uint32_t n, std::uint32_t* error);

// Reads up to n bytes (n >= 1), waiting at most timeout_ms for the first one.
// Returns the count read (1..n), 0 when the wait ran out, -1 on failure (*error set).
int serial_read(SerialHandle h, std::uint8_t* buf, std::uint32_t n, std::uint32_t timeout_ms,
                std::uint32_t* error);

// Closes the handle. The driver queues are not purged.
void serial_close(SerialHandle h);

// Classifies an error number returned by the operations above.
ErrorKind classify_error(std::uint32_t error);

// ---------------------------------------------------------------- sockets

// The few socket operations a stream line (TCP, RFC 2217) is made of. The
// stream's rules - deadlines, end of file as a reset, draining - are written
// once above them (transport/stream.h); these calls only wrap the system's.

// One resolved address of a host, kept as the system's bytes (no system type
// crosses this header).
struct SocketAddress {
    std::uint8_t bytes[128] = {};
    std::uint32_t length = 0;
};
constexpr std::uint32_t kMaxSocketAddresses = 4;

// Resolves host (a name or a numeric address) and tcpPort, for port number
// port, into at most cap addresses; the count found, 0 on failure with the resolver's error number.
std::uint32_t socket_resolve(std::uint8_t port, const char* host, std::uint16_t tcpPort,
                             SocketAddress* out, std::uint32_t cap, std::uint32_t* error);
// Connects to the address within timeout_ms: a non-blocking socket with
// TCP_NODELAY, keep-alive probes (so a half-open connection is found) and,
// where the system has it, a bound on unacknowledged data (TCP_USER_TIMEOUT).
// Fails at Connect with the system's error number (its time-out error when
// the time ran out). port is the port number the connection is for.
OpenResult socket_connect(std::uint8_t port, const SocketAddress& address,
                          std::uint32_t timeout_ms);
enum class SocketWait { Readable, Writable };
// Waits at most timeout_ms until the socket is readable (data, end of file or
// an error waiting to be read) or writable. 1 ready, 0 the time ran out, -1
// failed (*error set). A wait for reading may wake with nothing to receive
// (the caller waits again for the time left).
int socket_wait(SerialHandle h, SocketWait what, std::uint32_t timeout_ms, std::uint32_t* error);
// Sends what the system takes now: the count sent (1..n), 0 when its buffer is
// full, -1 failed (a closed or reset connection fails, never raises a signal).
int socket_send(SerialHandle h, const std::uint8_t* data, std::uint32_t n, std::uint32_t* error);
// Receives what has arrived, without waiting: the count (1..n), 0 when nothing
// has, kSocketEnded when the far end closed the connection, -1 failed. It may
// take more from the system than n and hand it out by later receives. On
// Linux every receive that got bytes asks for the next ACK to go at once
// (TCP_QUICKACK), so a bridge whose Nagle holds a reply's second segment for
// an ACK is not held for the delayed-ACK time.
constexpr int kSocketEnded = -2;
int socket_receive(SerialHandle h, std::uint8_t* buf, std::uint32_t n, std::uint32_t* error);
void socket_close(SerialHandle h);
// The system's error numbers for a connection reset and for a time-out.
std::uint32_t socket_reset_error();
std::uint32_t socket_timeout_error();

// A short text for the error of a failed opening step (strerror, gai_strerror,
// FormatMessage), for the log line that names the cause.
void open_error_text(OpenStep step, std::uint32_t error, char* out, std::size_t cap);

// ---------------------------------------------------------------- locks

// Recursive mutex, unnamed, waited for without a time limit.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock();
    void unlock();
    // Waits at most ms milliseconds; used only by the unload teardown, which must
    // never wait forever for a lock whose holder is gone.
    bool try_lock_for(std::uint32_t ms);

private:
    struct Impl;
    Impl* impl_;
};

// Recursive mutex whose waiters are served in the order they arrived (the
// releasing thread hands it to the oldest waiter), waited for without a time
// limit. For the locks that threads queue on while the holder talks to a drive:
// a port's command lock and the registry lock, so that a stop or a close never
// waits behind a thread that polls in a loop.
class QueuedMutex {
public:
    QueuedMutex();
    ~QueuedMutex();
    QueuedMutex(const QueuedMutex&) = delete;
    QueuedMutex& operator=(const QueuedMutex&) = delete;
    void lock();
    void unlock();
    // Waits at most ms milliseconds, keeping its place in the queue meanwhile;
    // used only by the unload teardown. A holder whose thread has ended (Win32
    // ends the other threads of a process before its unload) no longer holds it.
    bool try_lock_for(std::uint32_t ms);
    // Threads waiting for it now (for tests and diagnostics).
    std::uint32_t waiting();

private:
    struct Impl;
    Impl* impl_;
};

// Recursive mutex shared by name between processes. A name that already exists,
// also in another process, is opened and shared.
class NamedMutex {
public:
    explicit NamedMutex(const std::wstring& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    void lock();
    void unlock();
    bool try_lock_for(std::uint32_t ms);

private:
    struct Impl;
    Impl* impl_;
};

// Lets other threads run before this one goes on: for a wait of a few
// instructions on another thread, which a plain spin could stretch to a whole
// time slice when that thread is preempted.
void yield_thread();

// Scoped holder for either kind of lock.
template <class M>
class LockGuard {
public:
    explicit LockGuard(M& m) : m_(m) { m_.lock(); }
    ~LockGuard() { m_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    M& m_;
};

// ---------------------------------------------------------------- clock

// Milliseconds since an arbitrary start; wraps at 2^32.
std::uint32_t tick_ms();

// ---------------------------------------------------------------- folders and files

// The user's application-data folder, without a trailing separator.
// false when the system cannot tell it.
bool app_data_folder(std::wstring& out);

// Full path of the process's executable file. false when it cannot be obtained.
bool executable_path(std::wstring& out);

// True when path names an existing directory.
bool is_directory(const std::wstring& path);

// '\\' on Win32, '/' on POSIX.
wchar_t path_separator();

// Log files. Win32 opens them with sharing modes (others may read, not write);
// POSIX has no sharing modes and opens them plainly.
std::FILE* open_log_append(const std::wstring& path);
std::FILE* open_log_truncate(const std::wstring& path);
// What the rotation finds under a log file's name before it moves the file.
enum class FileState {
    Missing,  // nothing there, or a folder: no file to keep
    Free,     // a file nobody else holds: it may be moved or replaced
    Held,     // a file another program holds (Win32: open, against an exclusive
              // opening; POSIX: under a lock) or that cannot be read: keep it
};
// Opens for reading with all sharing denied and closes again.
FileState probe_file(const std::wstring& path);
bool remove_file(const std::wstring& path);
bool rename_file(const std::wstring& from, const std::wstring& to);

// ---------------------------------------------------------------- text

// Converts wide text to the narrow system encoding (ANSI code page on Win32,
// UTF-8 on POSIX); characters the encoding lacks become its default character.
// Returns the bytes needed including the terminator; writes at most cap bytes
// when dst is not null (always terminated when cap > 0). 0 on failure.
std::uint32_t wide_to_narrow(const wchar_t* src, char* dst, std::uint32_t cap);

}  // namespace platform
}  // namespace zm
