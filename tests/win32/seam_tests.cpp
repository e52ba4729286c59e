// The Win32 operating-system seam under Wine: the serial channel against the
// drive simulator on COM3 (COM9 has no device), the locks, the files with their
// sharing modes, the folders and the text conversion.
#include "platform/platform.h"
#include "test_support.h"

#include <share.h>
// windows.h maps CreateFile to CreateFileA, which would rename OpenStep::CreateFile.
#undef CreateFile

#include <cstdint>
#include <cwchar>
#include <string>

namespace pf = zm::platform;

namespace {

constexpr std::uint8_t kDrivePort = 3;  // linked to the simulator by the harness
constexpr std::uint8_t kEmptyPort = 9;  // no device behind it

// Modbus CRC-16, bitwise: the test's own, independent of the library's table.
std::uint16_t crc16(const std::uint8_t* p, std::size_t n) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Reads until n bytes came or a read waited timeout_ms in vain.
int read_reply(pf::SerialHandle h, std::uint8_t* buf, int n, std::uint32_t timeout_ms) {
    int got = 0;
    while (got < n) {
        std::uint32_t error = 0;
        const int r =
            pf::serial_read(h, buf + got, static_cast<std::uint32_t>(n - got), timeout_ms, &error);
        if (r <= 0) break;
        got += r;
    }
    return got;
}

// Waits until the driver holds at least n received bytes (or 5 s pass).
bool wait_for_queued(pf::SerialHandle h, DWORD n) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 5000) {
        DWORD errors = 0;
        COMSTAT stat = {};
        if (!ClearCommError(reinterpret_cast<HANDLE>(h.value), &errors, &stat)) return false;
        if (stat.cbInQue >= n) return true;
        Sleep(5);
    }
    return false;
}

// Request: read one register (0) of slave 1.
const std::uint8_t kReadRequest[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};

// Opens port's address (the port map, else COM<n>) as a port opening does.
pf::OpenResult open_port(std::uint8_t port, std::uint32_t baud) {
    static char address[4096];
    (void)pf::port_address(port, address, sizeof address);
    return pf::serial_open(port, address, baud, pf::LineSettings{});
}

pf::SerialHandle open_drive_port() {
    const pf::OpenResult r = open_port(kDrivePort, 9600);
    if (r.failedStep != pf::OpenStep::None)
        std::fprintf(stderr, "COM3: step %d failed with %u\n", static_cast<int>(r.failedStep),
                     static_cast<unsigned>(r.error));
    return r.handle;
}

std::wstring unique_name(const wchar_t* what) {
    wchar_t buf[96];
    _snwprintf(buf, 96, L"zmtest_%ls_%lu_%lu", what, GetCurrentProcessId(), GetTickCount());
    buf[95] = L'\0';
    return buf;
}

// A fresh folder in the current directory for file tests.
std::wstring scratch_folder(const wchar_t* what) {
    const std::wstring dir = zmt::current_dir() + L"\\" + unique_name(what);
    CreateDirectoryW(dir.c_str(), nullptr);
    return dir;
}

void write_bytes(const std::wstring& path, const std::string& bytes) {
    std::FILE* f = _wfopen(path.c_str(), L"wb");
    REQUIRE(f != nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string file_text(const std::wstring& path) {
    std::string s;
    zmt::read_file(path, s);
    return s;
}

// Runs fn on a thread of its own and waits for it.
template <class F>
void on_other_thread(F fn) {
    struct Box {
        F* fn;
        static DWORD WINAPI run(void* p) {
            (*static_cast<Box*>(p)->fn)();
            return 0;
        }
    } box{&fn};
    HANDLE t = CreateThread(nullptr, 0, &Box::run, &box, 0, nullptr);
    REQUIRE(t != nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
}

// True when another thread gets the lock within ms (and lets it go again).
template <class M>
bool other_thread_gets(M& m, std::uint32_t ms) {
    bool got = false;
    on_other_thread([&] {
        got = m.try_lock_for(ms);
        if (got) m.unlock();
    });
    return got;
}

}  // namespace

// ---------------------------------------------------------------- serial channel

ZMT_CASE(serial_open_without_device) {
    // COM9 and COM0 have no device in the prefix: CreateFileW fails with
    // ERROR_FILE_NOT_FOUND, and nothing stays open.
    const std::uint8_t ports[] = {kEmptyPort, 0, 200};
    for (std::uint8_t port : ports) {
        const pf::OpenResult r = open_port(port, 9600);
        CHECK_EQ(static_cast<int>(r.failedStep), static_cast<int>(pf::OpenStep::CreateFile));
        CHECK_EQ(r.error, ERROR_FILE_NOT_FOUND);
        CHECK(!r.handle.valid());
    }
}

ZMT_CASE(serial_exchange_with_drive) {
    const pf::SerialHandle h = open_drive_port();
    REQUIRE(h.valid());
    std::uint32_t error = 0;
    CHECK(pf::serial_purge(h, &error));
    REQUIRE(pf::serial_write(h, kReadRequest, sizeof kReadRequest, &error));

    // Slave 1 answers 01 03 02 hi lo crc-lo crc-hi.
    std::uint8_t reply[16] = {};
    const int got = read_reply(h, reply, 7, 3000);
    CHECK_EQ(got, 7);
    CHECK_EQ(reply[0], 0x01);
    CHECK_EQ(reply[1], 0x03);
    CHECK_EQ(reply[2], 0x02);
    const std::uint16_t crc = crc16(reply, 5);
    CHECK_EQ(reply[5], crc & 0xFF);
    CHECK_EQ(reply[6], crc >> 8);

    // Nothing follows a complete reply.
    CHECK_EQ(pf::serial_read(h, reply, 1, 100, &error), 0);
    pf::serial_close(h);
}

ZMT_CASE(serial_read_waits_the_whole_timeout) {
    const pf::SerialHandle h = open_drive_port();
    REQUIRE(h.valid());
    const std::uint32_t timeouts[] = {0, 30, 250};
    for (std::uint32_t t : timeouts) {
        std::uint8_t b = 0;
        std::uint32_t error = 0;
        const DWORD start = GetTickCount();
        CHECK_EQ(pf::serial_read(h, &b, 1, t, &error), 0);
        const DWORD elapsed = GetTickCount() - start;
        CHECK(elapsed >= t);
        CHECK(elapsed < t + 2000);  // generous: each one-byte read returns in ms
    }
    pf::serial_close(h);
}

ZMT_CASE(serial_purge_drops_a_waiting_reply) {
    const pf::SerialHandle h = open_drive_port();
    REQUIRE(h.valid());
    std::uint32_t error = 0;
    REQUIRE(pf::serial_write(h, kReadRequest, sizeof kReadRequest, &error));
    REQUIRE(wait_for_queued(h, 7));  // the whole reply waits in the driver's queue
    CHECK(pf::serial_purge(h, &error));
    std::uint8_t b = 0;
    CHECK_EQ(pf::serial_read(h, &b, 1, 100, &error), 0);

    // Without a purge the same reply is there to read.
    REQUIRE(pf::serial_write(h, kReadRequest, sizeof kReadRequest, &error));
    REQUIRE(wait_for_queued(h, 7));
    std::uint8_t reply[7] = {};
    CHECK_EQ(read_reply(h, reply, 7, 100), 7);
    CHECK_EQ(reply[0], 0x01);
    pf::serial_close(h);
}

ZMT_CASE(serial_errors_of_a_closed_handle) {
    // Every operation on a handle that was closed fails with ERROR_INVALID_HANDLE,
    // which the core treats as the end of the channel.
    const pf::SerialHandle h = open_drive_port();
    REQUIRE(h.valid());
    pf::serial_close(h);

    std::uint32_t error = 0;
    CHECK(!pf::serial_purge(h, &error));
    CHECK_EQ(error, ERROR_INVALID_HANDLE);
    CHECK(pf::classify_error(error) == pf::ErrorKind::InvalidHandle);

    error = 0;
    CHECK(!pf::serial_write(h, kReadRequest, sizeof kReadRequest, &error));
    CHECK_EQ(error, ERROR_INVALID_HANDLE);

    error = 0;
    std::uint8_t b = 0;
    CHECK_EQ(pf::serial_read(h, &b, 1, 50, &error), -1);
    CHECK_EQ(error, ERROR_INVALID_HANDLE);

    CHECK(pf::classify_error(ERROR_ACCESS_DENIED) == pf::ErrorKind::AccessDenied);
    CHECK(pf::classify_error(ERROR_GEN_FAILURE) == pf::ErrorKind::GenFailure);
    CHECK(pf::classify_error(ERROR_FILE_NOT_FOUND) == pf::ErrorKind::Other);
}

ZMT_CASE(serial_write_fails_when_bytes_are_left_behind) {
    // A full non-blocking pipe takes nothing and WriteFile still succeeds: the
    // write reports the cut frame as a failure.
    const std::wstring name = L"\\\\.\\pipe\\" + unique_name(L"short");
    HANDLE server = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_OUTBOUND,
                                     PIPE_TYPE_BYTE | PIPE_NOWAIT, 1, 16, 16, 0, nullptr);
    REQUIRE(server != INVALID_HANDLE_VALUE);
    HANDLE client = CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(client != INVALID_HANDLE_VALUE);
    pf::SerialHandle pipe;
    pipe.value = reinterpret_cast<std::intptr_t>(server);
    static const std::uint8_t big[64 * 1024] = {};
    std::uint32_t error = 0;
    bool failed = false;
    for (int i = 0; i < 64 && !failed; ++i)
        failed = !pf::serial_write(pipe, big, sizeof big, &error);
    CHECK(failed);
    CHECK_EQ(error, ERROR_WRITE_FAULT);
    CloseHandle(client);
    CloseHandle(server);

    // The flush's answer is the write's answer (the NUL device takes the bytes;
    // Wine refuses to flush it).
    HANDLE nul = CreateFileW(L"NUL", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    REQUIRE(nul != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    REQUIRE(WriteFile(nul, kReadRequest, sizeof kReadRequest, &written, nullptr));
    const bool flushes = FlushFileBuffers(nul) != 0;
    const DWORD flushError = flushes ? 0 : GetLastError();
    pf::SerialHandle device;
    device.value = reinterpret_cast<std::intptr_t>(nul);
    error = 0;
    CHECK_EQ(pf::serial_write(device, kReadRequest, sizeof kReadRequest, &error), flushes);
    CHECK_EQ(error, flushError);
    CloseHandle(nul);
}

ZMT_CASE(serial_reopen_after_close) {
    // Closing releases the device: the same port opens again at once.
    for (int i = 0; i < 3; ++i) {
        const pf::SerialHandle h = open_drive_port();
        CHECK(h.valid());
        if (h.valid()) pf::serial_close(h);
    }
}

// ---------------------------------------------------------------- locks

namespace {

template <class M>
void check_recursive_and_exclusive(M& m) {
    m.lock();
    m.lock();
    CHECK(!other_thread_gets(m, 30));
    m.unlock();
    CHECK(!other_thread_gets(m, 30));  // still held once
    m.unlock();
    CHECK(other_thread_gets(m, 1000));
    CHECK(m.try_lock_for(0));
    CHECK(m.try_lock_for(0));  // recursive through try_lock_for as well
    m.unlock();
    m.unlock();
}

template <class M>
void check_abandoned_lock_is_acquired(M& m) {
    // A thread that ends while holding the lock leaves it abandoned; the next
    // waiter gets it (the unload teardown relies on this).
    on_other_thread([&] { m.lock(); });
    CHECK(m.try_lock_for(1000));
    m.unlock();
    CHECK(other_thread_gets(m, 1000));
}

}  // namespace

ZMT_CASE(mutex_recursive_exclusive_abandoned) {
    pf::Mutex m;
    check_recursive_and_exclusive(m);
    check_abandoned_lock_is_acquired(m);

    pf::Mutex other;
    m.lock();
    CHECK(other_thread_gets(other, 1000));  // unnamed locks are distinct
    m.unlock();
}

ZMT_CASE(named_mutex_recursive_exclusive_abandoned) {
    pf::NamedMutex m(unique_name(L"lock"));
    check_recursive_and_exclusive(m);
    check_abandoned_lock_is_acquired(m);
}

ZMT_CASE(named_mutex_shared_by_name) {
    const std::wstring name = unique_name(L"shared");
    pf::NamedMutex a(name);
    pf::NamedMutex b(name);
    pf::NamedMutex c(name + L"_other");
    a.lock();
    CHECK(!other_thread_gets(b, 30));
    CHECK(other_thread_gets(c, 1000));
    a.unlock();
    CHECK(other_thread_gets(b, 1000));
}

ZMT_CASE(named_mutex_refused_names_still_lock) {
    // Names the system may refuse (a backslash, far too long, empty) still give
    // a working lock, local to the process.
    const std::wstring names[] = {L"zmtest\\no\\such\\namespace", std::wstring(1000, L'x'), L""};
    for (const std::wstring& name : names) {
        pf::NamedMutex m(name);
        check_recursive_and_exclusive(m);
    }
}

namespace {

const wchar_t kHoldArg[] = L"--hold-named";

// The child's side of named_mutex_shared_between_processes: takes the lock,
// reports it, waits to be told to go, and ends without releasing it.
int hold_named_in_child(const wchar_t* name, const wchar_t* ready, const wchar_t* go) {
    pf::NamedMutex m(name);
    m.lock();
    HANDLE r = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready);
    HANDLE g = OpenEventW(SYNCHRONIZE, FALSE, go);
    if (!r || !g) return 3;
    SetEvent(r);
    WaitForSingleObject(g, 30000);
    ExitProcess(0);  // the lock is abandoned, not released
}

}  // namespace

ZMT_CASE(named_mutex_shared_between_processes) {
    const std::wstring name = unique_name(L"process");
    const std::wstring ready = name + L"_ready";
    const std::wstring go = name + L"_go";
    HANDLE readyEvent = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
    HANDLE goEvent = CreateEventW(nullptr, TRUE, FALSE, go.c_str());
    REQUIRE(readyEvent && goEvent);

    HANDLE child = zmt::start_self(std::wstring(kHoldArg) + L" " + name + L" " + ready + L" " + go);
    REQUIRE(child);
    CHECK_EQ(WaitForSingleObject(readyEvent, 30000), WAIT_OBJECT_0);

    pf::NamedMutex mine(name);
    CHECK(!mine.try_lock_for(50));  // the other process holds it
    SetEvent(goEvent);
    CHECK_EQ(WaitForSingleObject(child, 30000), WAIT_OBJECT_0);
    CHECK(mine.try_lock_for(5000));  // abandoned by the ended process
    mine.unlock();

    CloseHandle(child);
    CloseHandle(readyEvent);
    CloseHandle(goEvent);
}

// ---------------------------------------------------------------- files

ZMT_CASE(log_file_readable_not_writable_by_others) {
    const std::wstring dir = scratch_folder(L"share");
    const std::wstring path = dir + L"\\current.txt";
    std::FILE* f = pf::open_log_append(path);
    REQUIRE(f != nullptr);
    const char text[] = "one\r\ntwo\n";
    std::fwrite(text, 1, sizeof text - 1, f);
    std::fflush(f);

    // Another writer is refused, a reader is let in and sees the bytes unchanged.
    std::FILE* writer = _wfsopen(path.c_str(), L"ab", _SH_DENYNO);
    CHECK(writer == nullptr);
    if (writer) std::fclose(writer);
    std::FILE* reader = _wfsopen(path.c_str(), L"rb", _SH_DENYNO);
    CHECK(reader != nullptr);
    if (reader) {
        char buf[32] = {};
        const std::size_t n = std::fread(buf, 1, sizeof buf, reader);
        CHECK_EQ(n, sizeof text - 1);
        CHECK(std::memcmp(buf, text, sizeof text - 1) == 0);
        std::fclose(reader);
    }
    // The rotation's probe sees the file as held while the writer has it.
    CHECK(pf::probe_file(path) == pf::FileState::Held);
    std::fclose(f);
    CHECK(pf::probe_file(path) == pf::FileState::Free);
}

ZMT_CASE(log_file_append_and_truncate) {
    const std::wstring dir = scratch_folder(L"modes");
    const std::wstring path = dir + L"\\log.txt";
    write_bytes(path, "old\r\n");

    std::FILE* f = pf::open_log_append(path);
    REQUIRE(f != nullptr);
    std::fputs("new\n", f);  // binary: no CR is added
    std::fclose(f);
    CHECK(file_text(path) == "old\r\nnew\n");

    f = pf::open_log_truncate(path);
    REQUIRE(f != nullptr);
    std::FILE* writer = _wfsopen(path.c_str(), L"ab", _SH_DENYNO);
    CHECK(writer == nullptr);  // truncating opening denies writing as well
    if (writer) std::fclose(writer);
    std::fputs("fresh\r\n", f);
    std::fclose(f);
    CHECK(file_text(path) == "fresh\r\n");

    // Appending creates a missing file; a missing folder cannot be opened.
    const std::wstring created = dir + L"\\created.txt";
    f = pf::open_log_append(created);
    CHECK(f != nullptr);
    if (f) std::fclose(f);
    CHECK(zmt::file_exists(created));
    CHECK(pf::open_log_append(dir + L"\\missing\\x.txt") == nullptr);
}

ZMT_CASE(probe_remove_rename) {
    const std::wstring dir = scratch_folder(L"rotate");
    const std::wstring a = dir + L"\\a.txt";
    const std::wstring b = dir + L"\\b.txt";
    const std::wstring c = dir + L"\\c.txt";
    write_bytes(a, "A");
    write_bytes(c, "C");

    CHECK(pf::probe_file(a) == pf::FileState::Free);
    CHECK(pf::probe_file(b) == pf::FileState::Missing);
    CHECK(pf::probe_file(dir + L"\\no folder\\b.txt") == pf::FileState::Missing);
    CHECK(pf::probe_file(dir) == pf::FileState::Missing);  // a folder is no file
    std::FILE* reader = _wfsopen(a.c_str(), L"rb", _SH_DENYNO);
    REQUIRE(reader != nullptr);
    CHECK(pf::probe_file(a) == pf::FileState::Held);  // another reader holds it
    std::fclose(reader);
    {
        // A viewer in another process, sharing everything: still held.
        zmt::HeldFile viewer(a);
        REQUIRE(viewer.held());
        CHECK(pf::probe_file(a) == pf::FileState::Held);
    }
    CHECK(pf::probe_file(a) == pf::FileState::Free);

    CHECK(pf::rename_file(a, b));
    CHECK(!zmt::file_exists(a));
    CHECK(file_text(b) == "A");
    CHECK(!pf::rename_file(b, c));  // an existing target is not replaced
    CHECK(file_text(c) == "C");
    CHECK(!pf::rename_file(a, c));  // missing source

    CHECK(pf::remove_file(b));
    CHECK(!zmt::file_exists(b));
    CHECK(!pf::remove_file(b));
}

// ---------------------------------------------------------------- folders

namespace {

bool ends_with_icase(const std::wstring& s, const std::wstring& tail) {
    return s.size() >= tail.size() &&
           _wcsicmp(s.c_str() + (s.size() - tail.size()), tail.c_str()) == 0;
}

}  // namespace

ZMT_CASE(app_data_folder_is_the_roaming_folder) {
    std::wstring folder;
    REQUIRE(pf::app_data_folder(folder));
    CHECK(!folder.empty());
    CHECK(folder.back() != L'\\' && folder.back() != L'/');
    CHECK(pf::is_directory(folder));
    // The environment names the same roaming folder.
    wchar_t env[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableW(L"APPDATA", env, MAX_PATH);
    CHECK(n > 0 && n < MAX_PATH);
    std::wstring expected(env);
    while (!expected.empty() && expected.back() == L'\\') expected.pop_back();
    if (_wcsicmp(folder.c_str(), expected.c_str()) != 0) {
        zmt::fail(__FILE__, __LINE__,
                  "app data folder " + zmt::narrow(folder) + " != " + zmt::narrow(expected));
    }
}

ZMT_CASE(executable_path_and_directories) {
    std::wstring exe;
    REQUIRE(pf::executable_path(exe));
    CHECK(ends_with_icase(exe, L"\\win32_seam_tests.exe"));
    CHECK(!pf::is_directory(exe));
    const std::wstring folder = exe.substr(0, exe.rfind(L'\\'));
    CHECK(pf::is_directory(folder));
    CHECK(pf::is_directory(folder + L"\\"));
    CHECK(!pf::is_directory(folder + L"\\no such folder"));
    CHECK(!pf::is_directory(L""));
    CHECK(pf::path_separator() == L'\\');
}

// ---------------------------------------------------------------- text

ZMT_CASE(wide_to_narrow_conversions) {
    struct Row {
        const wchar_t* text;
        std::uint32_t cap;
        std::uint32_t needed;  // bytes with terminator
        const char* expected;  // what lands in the buffer
        bool ansi1252;         // depends on code page 1252
    };
    const Row rows[] = {
        {L"abc", 16, 4, "abc", false},
        {L"", 16, 1, "", false},
        {L"abcdef", 3, 7, "ab", false},  // cut, still terminated
        {L"abcdef", 1, 7, "", false},
        {L"50% done", 16, 9, "50% done", false},
        {L"\u00e9t\u00e9", 16, 4, "\xe9t\xe9", true},
        {L"\u0416x", 16, 3, "?x", true},  // not in the code page: default character
    };
    const bool is1252 = GetACP() == 1252;
    if (!is1252) std::printf("code page %u: rows for 1252 skipped\n", GetACP());
    for (const Row& row : rows) {
        if (row.ansi1252 && !is1252) continue;
        char buf[32];
        std::memset(buf, 'Z', sizeof buf);
        CHECK_EQ(pf::wide_to_narrow(row.text, buf, row.cap), row.needed);
        CHECK(std::strcmp(buf, row.expected) == 0);
        CHECK_EQ(pf::wide_to_narrow(row.text, nullptr, 0), row.needed);
    }
    char untouched[4] = {'Z', 'Z', 'Z', 'Z'};
    CHECK_EQ(pf::wide_to_narrow(L"abc", untouched, 0), 4);
    CHECK(untouched[0] == 'Z');
    CHECK_EQ(pf::wide_to_narrow(nullptr, untouched, 4), 0);
}

int main(int argc, char** argv) {
    int wargc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    if (wargv && wargc == 5 && std::wcscmp(wargv[1], kHoldArg) == 0)
        return hold_named_in_child(wargv[2], wargv[3], wargv[4]);
    return zmt::main(argc, argv);
}
