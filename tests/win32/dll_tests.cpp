// zetmotion.dll as an application sees it: loaded by name, every function
// resolved by its exported name, run against the drive simulator on COM3
// (COM9 has no device). Each case runs in a fresh process with a fresh current
// directory, where the port logs land unless a case says otherwise.
#include "test_support.h"
#include "zet_exports.h"

#include <share.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kDrivePort = 3;
constexpr int kEmptyPort = 9;
constexpr std::uint32_t kBaud = 9600;

// Hands out a reference to the shared table, so a case that unloads the library can also empty the
// table for everybody.
zmt::Api& api() { return zmt::shared_api(); }

// Ends the case when a function was not resolved, because a call through the null pointer would
// bring down the process instead of reporting a failure. The do/while makes the macro a single
// statement, usable with its semicolon after an if.
#define NEED(fn)                                                          \
    do {                                                                  \
        if (!api().fn) {                                                  \
            ::zmt::fail(__FILE__, __LINE__, "export not resolved: " #fn); \
            throw ::zmt::Abort();                                         \
        }                                                                 \
    } while (0)

// Gives a bare file name, for example Modbus_Logfile_Port3.txt for port 3, which is looked up in
// the current directory unless the caller puts a folder in front.
std::wstring log_name(int port, const wchar_t* base = L"Modbus_Logfile") {
    return std::wstring(base) + L"_Port" + std::to_wstring(port) + L".txt";
}

// A missing file is recorded as a failure but does not end the case: the list comes back empty and
// *bare_lf keeps its old value. Callers that use front(), back() or an index therefore check the
// size first.
std::vector<std::string> log_lines(const std::wstring& path, int* bare_lf = nullptr) {
    std::string text;
    if (!zmt::read_file(path, text)) {
        zmt::fail(__FILE__, __LINE__, "no log file " + zmt::narrow(path));
        return {};
    }
    return zmt::split_lines(text, bare_lf);
}

void dump(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) std::fprintf(stderr, "    | %s\n", l.c_str());
}

// Checks that the bodies appear as stamped lines in this order.
void check_in_order(const std::vector<std::string>& lines, const std::vector<std::string>& bodies,
                    const char* file, int line) {
    // Where the next search starts. Other lines may stand between two bodies, so this check alone
    // does not notice extra or repeated lines; count_lines is for those.
    int at = 0;
    for (const std::string& body : bodies) {
        const int found = zmt::find_line(lines, body, at);
        if (found < 0) {
            // Stops at the first body that is missing, since there is no position from which the
            // rest could sensibly be searched, and prints the log to show what was there.
            zmt::fail(file, line, "log lacks, in order: " + body);
            dump(lines);
            return;
        }
        // Moves past the match, so that a body listed twice needs two lines.
        at = found + 1;
    }
}
// Variadic because the commas inside a braced list of bodies would otherwise split it into several
// macro arguments. It passes the caller's file and line, so a failure points at the case and not
// at the helper.
#define CHECK_LOG_ORDER(lines, ...) check_in_order(lines, __VA_ARGS__, __FILE__, __LINE__)

int count_lines(const std::vector<std::string>& lines, const std::string& body) {
    int n = 0;
    for (const std::string& l : lines) n += zmt::stamped(l, body) ? 1 : 0;
    return n;
}

// The buffer starts zeroed, so an unset APPDATA gives an empty string.
std::wstring app_data() {
    wchar_t env[MAX_PATH] = {};
    GetEnvironmentVariableW(L"APPDATA", env, MAX_PATH);
    return env;
}

// Keeps the trailing backslash, so a file name can be appended directly: C:\\t\\a.exe gives
// C:\\t\\.
std::wstring exe_folder() {
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring s(exe, n);
    return s.substr(0, s.rfind(L'\\') + 1);
}

// Runs this program again with one argument in the current directory and
// returns its exit code.
DWORD run_child(const wchar_t* arg) {
    HANDLE child = zmt::start_self(arg);
    if (!child) return 0xFFFFFFFF;
    // Gives the child two minutes. If it is still running then, GetExitCodeProcess reports
    // STILL_ACTIVE (259), and a child that could not be started gives 0xFFFFFFFF, so neither
    // passes for the 0 of a success.
    WaitForSingleObject(child, 120000);
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(child, &code);
    CloseHandle(child);
    return code;
}

}  // namespace

// ---------------------------------------------------------------- the export table

ZMT_CASE(exports_resolve_by_exported_name) {
    zmt::Api& a = api();
    REQUIRE(a.module != nullptr);
    std::vector<FARPROC> seen;
    zmt::for_each_export(a, [&](const char* name, FARPROC* slot) {
        if (!*slot) {
            zmt::fail(__FILE__, __LINE__, std::string("export not found: ") + name);
            return;
        }
        // Two names on one function would mean a wrong alias in the table.
        for (FARPROC p : seen)
            if (p == *slot)
                zmt::fail(__FILE__, __LINE__, std::string("shares an address: ") + name);
        seen.push_back(*slot);
    });
    // Only one name per function: neither the other form of a name nor the
    // POSIX-only functions are there.
#if defined(_WIN64)
    const char* absent[] = {"ZET_SetPortDevice",        "_ZET_DetachSlave@8",
                            "_ZET_WriteFLASH@20",       "_ZET_SetLogFileName@4",
                            "_ZET_ReadWordRegister@16", "ZET_OpenPort@8",
                            "_ZET_OpenPort@8",          "ZET_WriteFLASH@20",
                            "ZET_Drive2Function@28",    "ZET_GetLastExceptionCode"};
#else
    const char* absent[] = {
        "ZET_SetPortDevice",     "ZET_DetachSlave",         "ZET_WriteFLASH",  "ZET_SetLogFileName",
        "ZET_ReadWordRegister",  "ZET_OpenPort@8",          "_ZET_OpenPort@8", "ZET_WriteFLASH@20",
        "ZET_Drive2Function@28", "ZET_GetLastExceptionCode"};
#endif
    for (const char* name : absent) {
        if (GetProcAddress(a.module, name))
            zmt::fail(__FILE__, __LINE__, std::string("unexpected export: ") + name);
    }
}

// ---------------------------------------------------------------- ports and their logs

ZMT_CASE(open_and_close_write_the_port_log) {
    NEED(ZET_OpenPort);
    NEED(ZET_Close);
    zmt::Api& a = api();
    // An absolute path, because the same file is opened directly, read as text and split into
    // lines below.
    const std::wstring log = zmt::current_dir() + L"\\" + log_name(kDrivePort);

    CHECK_EQ(a.ZET_OpenPort(kDrivePort, kBaud), 1);
    // Answers 1 although the baud rate differs. The count of opening lines further down shows that
    // nothing was opened a second time.
    CHECK_EQ(a.ZET_OpenPort(kDrivePort, 19200), 1);  // already open

    // While the port writes its log, others may read it but not write it.
    std::FILE* writer = _wfsopen(log.c_str(), L"ab", _SH_DENYNO);
    // _SH_DENYNO denies nothing on this side, so a refusal can come only from the way the library
    // itself shares the file.
    CHECK(writer == nullptr);
    if (writer) std::fclose(writer);
    std::string text;
    CHECK(zmt::read_file(log, text));

    a.ZET_Close(kDrivePort);
    a.ZET_Close(kDrivePort);  // not open any more: nothing

    // Starts at -1, so that the 0 expected below proves the count was really made.
    int bare_lf = -1;
    const std::vector<std::string> lines = log_lines(log, &bare_lf);
    CHECK_EQ(bare_lf, 0);  // every line ends in CR LF
    // front() and back() are undefined on an empty vector.
    REQUIRE(!lines.empty());
    CHECK(zmt::stamped(lines.front(), "LOG START"));
    CHECK(zmt::stamped(lines.back(), "LOG CLOSE"));
    // No command was sent, so the counts are zero: opening and closing a port are not counted as
    // commands.
    CHECK_LOG_ORDER(lines, {"OpenPort(P3) Port opened", "ClosePort(P3) Port closed",
                            "Comm=0(E0 F0)", "LOG CLOSE"});
    // Together with the closing count below, this catches what the order check would let through:
    // a second line from the repeated opening or from the repeated ZET_Close.
    CHECK_EQ(count_lines(lines, "OpenPort(P3) Port opened"), 1);
    CHECK_EQ(count_lines(lines, "ClosePort(P3) Port closed"), 1);

    // Closed with the port: the file is free for writing again.
    writer = _wfsopen(log.c_str(), L"ab", _SH_DENYNO);
    CHECK(writer != nullptr);
    if (writer) std::fclose(writer);

    // The device was released: the port opens again.
    CHECK_EQ(a.ZET_OpenPort(kDrivePort, kBaud), 1);
    a.ZET_Close(kDrivePort);
}

ZMT_CASE(port_without_device_fails_to_open) {
    NEED(ZET_OpenPort);
    NEED(ZET_Close);
    zmt::Api& a = api();
    CHECK_EQ(a.ZET_OpenPort(kEmptyPort, kBaud), 0);
    // Closing a port whose opening failed must add nothing, as the count of closing lines below
    // confirms.
    a.ZET_Close(kEmptyPort);

    const std::vector<std::string> lines = log_lines(log_name(kEmptyPort));
    // The text is compared exactly as the library writes it. Error 2 is the Windows code for a
    // file not found, here the missing COM9. The log is complete, from LOG START to LOG CLOSE,
    // although the port never opened.
    CHECK_LOG_ORDER(
        lines, {"LOG START", "[Error]OpenPort(P9) CreatFile failed. (Last Error 2)", "LOG CLOSE"});
    CHECK_EQ(count_lines(lines, "ClosePort(P9) Port closed"), 0);
    // A failed opening leaves no port behind: the next one is tried afresh.
    CHECK_EQ(a.ZET_OpenPort(kEmptyPort, kBaud), 0);
}

ZMT_CASE(default_log_folder_under_app_data) {
    NEED(ZET_OpenPort);
    NEED(ZET_Close);
    zmt::Api& a = api();
    const std::wstring vendor = app_data() + L"\\KESTRAV";
    const std::wstring folder = vendor + L"\\Pellarino";
    // CreateDirectoryW makes only the last part of a path, so the outer folder has to come first.
    // Both must exist before the port is opened for the log to go there.
    CreateDirectoryW(vendor.c_str(), nullptr);
    CreateDirectoryW(folder.c_str(), nullptr);
    REQUIRE(GetFileAttributesW(folder.c_str()) & FILE_ATTRIBUTE_DIRECTORY);

    CHECK_EQ(a.ZET_OpenPort(kDrivePort, kBaud), 1);
    a.ZET_Close(kDrivePort);
    const std::wstring log = folder + L"\\" + log_name(kDrivePort);
    CHECK_LOG_ORDER(log_lines(log), {"OpenPort(P3) Port opened", "ClosePort(P3) Port closed"});
    CHECK(!zmt::file_exists(log_name(kDrivePort)));  // not in the current directory

    // Leave the prefix as the other cases expect it: no such folder.
    DeleteFileW(log.c_str());
    // RemoveDirectoryW removes only empty folders, so the order is file, inner folder, outer
    // folder. A folder left behind would draw the logs of later cases away from their current
    // directories.
    RemoveDirectoryW(folder.c_str());
    RemoveDirectoryW(vendor.c_str());
}

ZMT_CASE(log_folder_and_file_name_settings) {
    NEED(ZET_OpenPort);
    NEED(ZET_SetLogPath);
    NEED(ZET_SetLogFileName);
    zmt::Api& a = api();
    // An empty name is refused but counts as chosen: the base name stays "Logfile".
    CHECK_EQ(a.ZET_SetLogFileName(L""), 0);
    CHECK_EQ(a.ZET_SetLogFileName(nullptr), 0);
    // A base name is one plain file name: a path, a drive or stream, dots or a
    // control character is refused the same way.
    for (const wchar_t* name : {L"..", L".", L"..\\escaped", L"../escaped", L"C:escaped",
                                L"x:stream", L"\\\\server\\share", L"run\r\n1"})
        CHECK_EQ(a.ZET_SetLogFileName(name), 0);

    // An empty folder means the executable's folder.
    CHECK_EQ(a.ZET_SetLogPath(L""), 1);
    // An opening that fails is enough here, since the port writes its log all the same and the
    // file's place is what counts.
    CHECK_EQ(a.ZET_OpenPort(kEmptyPort, kBaud), 0);
    const std::wstring beside_exe = exe_folder() + log_name(kEmptyPort, L"Logfile");
    CHECK_LOG_ORDER(log_lines(beside_exe),
                    {"[Error]OpenPort(P9) CreatFile failed. (Last Error 2)"});
    // Unlike the current directory, the executable's folder is not fresh for each case, so the
    // file must not stay there.
    DeleteFileW(beside_exe.c_str());

    // A relative folder without its backslash, and a folder that does not exist.
    CreateDirectoryW(L"logs here", nullptr);
    CHECK_EQ(a.ZET_SetLogPath(L"C:\\no such folder"), 0);
    CHECK_EQ(a.ZET_SetLogPath(L"logs here"), 1);
    CHECK_EQ(a.ZET_SetLogPath(L"C:\\no such folder"), 0);  // keeps "logs here"
    CHECK_EQ(a.ZET_SetLogFileName(L"Bench"), 1);
    CHECK_EQ(a.ZET_OpenPort(8, kBaud), 0);  // COM8 has no device either
    // Finding Bench_Port8.txt inside the folder shows three things: the missing backslash was
    // supplied, the refused folder did not replace the accepted one, and an accepted name takes
    // the place of Logfile.
    CHECK_LOG_ORDER(log_lines(L"logs here\\" + log_name(8, L"Bench")),
                    {"[Error]OpenPort(P8) CreatFile failed. (Last Error 2)"});
}

ZMT_CASE(custom_log_lines) {
    NEED(ZET_OpenPort);
    NEED(ZET_Close);
    NEED(ZET_PrintCustomLog);
    NEED(ZET_SetLogLevel);
    zmt::Api& a = api();
    CHECK_EQ(a.ZET_OpenPort(kDrivePort, kBaud), 1);
    // The percent sign has to reach the file as it is; it would be lost or misread if the text
    // were used as a printf format.
    a.ZET_PrintCustomLog(kDrivePort, 0, L"Homing done 100%");
    // Dropped because 2 is above the level in force at the start. The same level passes once
    // ZET_SetLogLevel(2) has been called below.
    a.ZET_PrintCustomLog(kDrivePort, 2, L"above the level");
    // 3 + 256 is 0x103, whose low byte is 3, so the line goes to the log of port 3. The negative
    // level shows that values below 0 pass as well.
    a.ZET_PrintCustomLog(kDrivePort + 256, -1, L"port from the low byte");
    // Must not create a log for a port that is not open; the file check near the end looks for
    // one.
    a.ZET_PrintCustomLog(kEmptyPort, 0, L"port not open");
    a.ZET_SetLogLevel(2);
    a.ZET_PrintCustomLog(kDrivePort, 2, L"at the level");
    a.ZET_PrintCustomLog(kDrivePort, 0, L"caf\u00e9 \u0416");  // ANSI code page text
    // The text tries to start a new line that looks like a genuine closing line. Carriage return,
    // line feed and tab have to come out as visible backslash sequences, which keeps the whole
    // message on one line.
    a.ZET_PrintCustomLog(kDrivePort, 0, L"one\r\n[24-01-01 00:00:00]LOG CLOSE\ttab");
    a.ZET_Close(kDrivePort);

    const std::vector<std::string> lines = log_lines(log_name(kDrivePort));
    CHECK_LOG_ORDER(lines,
                    {"OpenPort(P3) Port opened", "CUSTOM MSG (P3):Homing done 100%",
                     "CUSTOM MSG (P3):port from the low byte", "CUSTOM MSG (P3):at the level",
                     "CUSTOM MSG (P3):one\\r\\n[24-01-01 00:00:00]LOG CLOSE\\ttab"});
    CHECK_EQ(count_lines(lines, "LOG CLOSE"), 1);  // the real one only
    CHECK_EQ(count_lines(lines, "CUSTOM MSG (P3):above the level"), 0);
    CHECK(!zmt::file_exists(log_name(kEmptyPort)));
    // Checked only under code page 1252, where é is the byte E9 and the Cyrillic letter has no
    // place and becomes a question mark. Other code pages give other bytes.
    if (GetACP() == 1252) CHECK_EQ(count_lines(lines, "CUSTOM MSG (P3):caf\xe9 ?"), 1);
}

ZMT_CASE(rotation_keeps_a_log_that_a_viewer_holds) {
    NEED(ZET_OpenPort);
    NEED(ZET_Close);
    zmt::Api& a = api();
    // A current file at the size limit (10 MiB) rotates at the port's first line.
    const std::wstring log = zmt::current_dir() + L"\\" + log_name(kDrivePort);
    const std::wstring older = zmt::current_dir() + L"\\Modbus_Logfile_Port3_1.txt";
    // 10 * 1024 * 1024 is 10485760 bytes, exactly the limit, so the file is due for rotation
    // without being one byte over it.
    const std::string old(10 * 1024 * 1024, 'v');
    {
        std::FILE* f = _wfopen(log.c_str(), L"wb");
        REQUIRE(f != nullptr);
        CHECK_EQ(std::fwrite(old.data(), 1, old.size(), f), old.size());
        std::fclose(f);
    }
    std::string text;
    {
        // The viewer lives to the end of this block. Opening and closing the port fall inside it,
        // so the rotation is tried while the file is held; the second half of the case needs it
        // released.
        zmt::HeldFile viewer(log);
        REQUIRE(viewer.held());
        CHECK_EQ(a.ZET_OpenPort(kDrivePort, kBaud), 1);
        a.ZET_Close(kDrivePort);
    }
    // Held: not moved, not emptied, appended to.
    CHECK(!zmt::file_exists(older));
    REQUIRE(zmt::read_file(log, text));
    // Guards the comparison and the substr below, which both count on something having been added
    // after the old content.
    REQUIRE(text.size() > old.size());
    CHECK(text.compare(0, old.size(), old) == 0);
    // Only the part after the old 10 MiB is split, so the lines found there are the ones this
    // opening appended.
    CHECK_LOG_ORDER(zmt::split_lines(text.substr(old.size())),
                    {"LOG START", "OpenPort(P3) Port opened", "LOG CLOSE"});

    // Free again: the next opening moves it to number 1 and starts afresh.
    CHECK_EQ(a.ZET_OpenPort(kDrivePort, kBaud), 1);
    a.ZET_Close(kDrivePort);
    std::string moved;
    REQUIRE(zmt::read_file(older, moved));
    // text was read before the rotation, so the moved file must hold the filler together with the
    // lines appended while the viewer had it.
    CHECK(moved == text);
    CHECK_LOG_ORDER(log_lines(log), {"LOG START", "OpenPort(P3) Port opened", "LOG CLOSE"});
}

ZMT_CASE(unload_closes_open_ports) {
    NEED(ZET_OpenPort);
    zmt::Api& a = api();
    CHECK_EQ(a.ZET_OpenPort(kDrivePort, kBaud), 1);
    // Leaves a failed opening behind as well, so the unloading is tried with more than one port
    // having been used.
    CHECK_EQ(a.ZET_OpenPort(kEmptyPort, kBaud), 0);
    REQUIRE(FreeLibrary(a.module));
    // After FreeLibrary the old pointers lead into unmapped code. Emptying the shared table turns
    // any later use into a failed NEED instead of a crash.
    a = zmt::Api();

    const std::vector<std::string> lines = log_lines(log_name(kDrivePort));
    // With fewer than three lines, size() - 3 would wrap round to a huge index.
    REQUIRE(lines.size() >= 3);
    // Exact positions from the end are checked instead of just the order: nothing may be written
    // between or after these three lines.
    CHECK(zmt::stamped(lines[lines.size() - 3], "ClosePort(P3) Port closed"));
    CHECK(zmt::stamped(lines[lines.size() - 2], "Comm=0(E0 F0)"));
    CHECK(zmt::stamped(lines.back(), "LOG CLOSE"));

    // Loaded again, the library starts empty and finds the device free.
    zmt::Api again;
    // A table of its own, loaded and freed here, while the shared one stays empty.
    REQUIRE(zmt::load_api(again));
    REQUIRE(again.ZET_OpenPort && again.ZET_Close);
    CHECK_EQ(again.ZET_OpenPort(kDrivePort, kBaud), 1);
    again.ZET_Close(kDrivePort);
    FreeLibrary(again.module);
}

namespace {
const wchar_t kOpenAndExit[] = L"--open-port-and-exit";
}

ZMT_CASE(process_exit_closes_open_ports) {
    // The child opens COM3 and ends without closing it; the library's
    // teardown at process exit still writes the closing lines.
    CHECK_EQ(run_child(kOpenAndExit), 0);
    const std::vector<std::string> lines = log_lines(log_name(kDrivePort));
    REQUIRE(lines.size() >= 3);
    CHECK_LOG_ORDER(lines, {"OpenPort(P3) Port opened", "ClosePort(P3) Port closed"});
    CHECK(zmt::stamped(lines.back(), "LOG CLOSE"));
}

// ---------------------------------------------------------------- drives on COM3

namespace {

// Opens COM3 with slaves 1 and 2 found by ZET_Connect.
void connect() {
    NEED(ZET_Connect);
    REQUIRE(api().ZET_Connect(kDrivePort, kBaud) == 1);
}

// Waits until the axis stops moving (or 10 s pass); false on a time-out.
bool wait_until_still(int slave) {
    zmt::Api& a = api();
    // The unsigned difference taken in the loop stays right even when the tick count wraps round
    // to 0 in between.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 10000) {
        // Chosen so that untouched variables do not look like a standstill: the velocity is not 0
        // and the two positions differ.
        std::int32_t vel = 1, cmd = 0, act = 1;
        // A failed read counts as "not still yet" and is tried again until the time is up. The
        // position must also have caught up with the command, so a velocity of 0 alone does not
        // end the wait.
        if (a.ZET_GetActualVel(kDrivePort, slave, &vel) == RETURN_OK &&
            a.ZET_GetCommandPos(kDrivePort, slave, &cmd) == RETURN_OK &&
            a.ZET_GetActualPos(kDrivePort, slave, &act) == RETURN_OK && vel == 0 && cmd == act)
            return true;
        Sleep(20);
    }
    return false;
}

}  // namespace

ZMT_CASE(register_reads_and_writes) {
    NEED(ZET_IsSlaveExist);
    NEED(ZET_SetIOOutput);
    NEED(ZET_SetParameter);
    NEED(ZET_GetParameter);
    NEED(ZET_ReadWordRegister);
    NEED(ZET_ReadDwordRegister);
    NEED(ZET_Close);
    zmt::Api& a = api();
    connect();
    CHECK_EQ(a.ZET_IsSlaveExist(kDrivePort, 1), 1);
    CHECK_EQ(a.ZET_IsSlaveExist(kDrivePort, 2), 1);
    CHECK_EQ(a.ZET_IsSlaveExist(kDrivePort, 3), 0);

    // 16-bit output registers 1041 + k, per slave.
    struct Word {
        int slave, index;
        std::uint16_t value;
    };
    // Index 0 is written on both slaves with different values, so a request that reached the wrong
    // drive would show. Index 8 lands in register 1049.
    const Word words[] = {{1, 0, 0x1234}, {2, 0, 0xBEEF}, {1, 8, 0xFFFF}, {2, 3, 0x0001}};
    for (const Word& w : words)
        CHECK_EQ(a.ZET_SetIOOutput(kDrivePort, w.slave, w.index, w.value), 0);
    // Read back only after all writes are done, so that a write which spoiled another entry is
    // noticed.
    for (const Word& w : words) {
        std::uint16_t v = 0;
        CHECK_EQ(a.ZET_ReadWordRegister(kDrivePort, w.slave, 1041 + w.index, &v), RETURN_OK);
        CHECK_EQ(v, w.value);
    }

    // 32-bit parameters 5000 + 2p, the upper half in the lower register.
    struct Param {
        int p;
        std::int32_t value;
    };
    // Small, negative and both extremes. Parameter 7 lies at 5014 and 5015: -123456 is 0xFFFE1DC0,
    // so these registers must hold 0xFFFE and 0x1DC0.
    const Param params[] = {{0, 1}, {7, -123456}, {42, 0x7FFFFFFF}, {99, INT32_MIN}};
    for (const Param& q : params) CHECK_EQ(a.ZET_SetParameter(kDrivePort, 1, q.p, q.value), 0);
    for (const Param& q : params) {
        const int reg = 5000 + 2 * q.p;
        std::uint32_t dw = 0;
        std::uint16_t hi = 0, lo = 0;
        std::int32_t back = 0;
        CHECK_EQ(a.ZET_ReadDwordRegister(kDrivePort, 1, reg, &dw), RETURN_OK);
        CHECK_EQ(dw, static_cast<std::uint32_t>(q.value));
        CHECK_EQ(a.ZET_ReadWordRegister(kDrivePort, 1, reg, &hi), RETURN_OK);
        CHECK_EQ(a.ZET_ReadWordRegister(kDrivePort, 1, reg + 1, &lo), RETURN_OK);
        // Converted to unsigned first, so that the shift brings in zeros; for a negative value a
        // signed shift would usually bring in ones.
        CHECK_EQ(hi, static_cast<std::uint32_t>(q.value) >> 16);
        CHECK_EQ(lo, static_cast<std::uint32_t>(q.value) & 0xFFFF);
        CHECK_EQ(a.ZET_GetParameter(kDrivePort, 1, q.p, &back), RETURN_OK);
        CHECK_EQ(back, q.value);
    }

    // Refused without traffic; the caller's variable keeps its value.
    struct Refused {
        int port, slave, result;
    };
    const Refused refused[] = {{kDrivePort, 5, RETURN_INVALID_SLAVE},
                               {kDrivePort, 31, RETURN_INVALID_SLAVE},
                               {4, 1, RETURN_INVALID_PORT}};
    // Slaves 5 and 31 were not found on the open port, and port 4 was never opened. The refusal
    // names which of the two is wrong.
    for (const Refused& r : refused) {
        std::uint16_t w = 0xAAAA;
        std::uint32_t dw = 0xAAAAAAAA;
        CHECK_EQ(a.ZET_ReadWordRegister(r.port, r.slave, 1041, &w), r.result);
        CHECK_EQ(a.ZET_ReadDwordRegister(r.port, r.slave, 5000, &dw), r.result);
        CHECK_EQ(w, 0xAAAA);
        CHECK_EQ(dw, 0xAAAAAAAAu);
    }
    a.ZET_Close(kDrivePort);
    std::uint16_t w = 0xAAAA;
    // With the last port closed the answer is no longer about one port number: RETURN_NO_PORT_OPEN
    // takes the place of RETURN_INVALID_PORT.
    CHECK_EQ(a.ZET_ReadWordRegister(kDrivePort, 1, 1041, &w), RETURN_NO_PORT_OPEN);
    CHECK_EQ(w, 0xAAAA);
}

ZMT_CASE(every_family_through_com3) {
    zmt::Api& a = api();
    // Checks the whole table up front, so the long run of calls below needs no NEED of its own.
    zmt::for_each_export(a, [&](const char* name, FARPROC* slot) {
        if (!*slot) zmt::fail(__FILE__, __LINE__, std::string("export not resolved: ") + name);
    });
    REQUIRE(zmt::failures() == 0);
    connect();
    // At this level successful reads write log lines too, which the search for posLine at the end
    // depends on.
    a.ZET_SetLogLevel(3);
    const int P = kDrivePort;

    // parameters and servo
    CHECK_EQ(a.ZET_ServoAlarmReset(P, 1), RETURN_OK);
    CHECK_EQ(a.ZET_ServoEnable(P, 1, 1), RETURN_OK);
    CHECK_EQ(a.ZET_SetParameter(P, 1, 7, -4242), RETURN_OK);
    CHECK_EQ(a.ZET_SaveAllParameters(P, 1), RETURN_OK);
    std::int32_t param = 0, romParam = 0;
    CHECK_EQ(a.ZET_GetParameter(P, 1, 7, &param), RETURN_OK);
    // Reads the stored copy, so -4242 here shows that ZET_SaveAllParameters carried the new value
    // over.
    CHECK_EQ(a.ZET_GetROMParameter(P, 1, 7, &romParam), RETURN_OK);
    CHECK_EQ(param, -4242);
    CHECK_EQ(romParam, -4242);

    // status and motion
    std::uint32_t axis = 0;
    CHECK_EQ(a.ZET_GetAxisStatus(P, 1, &axis), RETURN_OK);
    CHECK(axis & 1u);  // servo on
    CHECK_EQ(a.ZET_MoveSingleAxisAbsPos(P, 1, 5000, 50000), RETURN_OK);
    // The next move is relative, so the first must have ended: 5000 - 2000 gives the 3000 expected
    // from both positions below.
    CHECK(wait_until_still(1));
    CHECK_EQ(a.ZET_MoveSingleAxisIncPos(P, 1, -2000, 50000), RETURN_OK);
    CHECK(wait_until_still(1));
    // Values that are expected to be 0 start at 1 and the others at 0, so a result left unwritten
    // fails its check.
    std::uint32_t inputs = 1, outputs = 1, status = 0;
    std::int32_t cmd = 0, act = 0, err = 1, vel = 1;
    std::uint16_t word = 0;
    CHECK_EQ(a.ZET_GetAllStatus(P, 1, &inputs, &outputs, &status, &cmd, &act, &err, &vel, &word),
             RETURN_OK);
    CHECK_EQ(cmd, 3000);
    CHECK_EQ(act, 3000);
    CHECK_EQ(err, 0);
    CHECK_EQ(vel, 0);
    CHECK(status & 1u);
    std::int32_t posError = 1;
    CHECK_EQ(a.ZET_GetPosError(P, 1, &posError), RETURN_OK);
    CHECK_EQ(posError, 0);
    std::uint8_t alarm = 0xFF, push = 0xFF, trigger = 0xFF;
    CHECK_EQ(a.ZET_GetAlarmType(P, 1, &alarm), RETURN_OK);
    CHECK_EQ(alarm, 0);
    CHECK_EQ(a.ZET_MoveVelocity(P, 1, 1000, 1), RETURN_OK);
    CHECK_EQ(a.ZET_MoveStop(P, 1), RETURN_OK);
    CHECK(wait_until_still(1));
    CHECK_EQ(a.ZET_MoveToLimit(P, 1, 1000, 0), RETURN_OK);
    CHECK_EQ(a.ZET_EmergencyStop(P, 1), RETURN_OK);
    CHECK(wait_until_still(1));
    CHECK_EQ(a.ZET_MoveOriginSingleAxis(P, 1), RETURN_OK);
    CHECK(wait_until_still(1));
    CHECK_EQ(a.ZET_GetCommandPos(P, 1, &cmd), RETURN_OK);
    CHECK_EQ(cmd, 0);
    CHECK_EQ(a.ZET_TriggerOutput_RunA(P, 1, 1, 100, 50, 3), RETURN_OK);
    CHECK_EQ(a.ZET_TriggerOutput_Status(P, 1, &trigger), RETURN_OK);
    CHECK_EQ(trigger, 1);  // armed
    CHECK_EQ(a.ZET_MovePush(P, 1, 20000, 5000, 1000, 1, 2, 3, 4, 2000, 5), RETURN_OK);
    CHECK(wait_until_still(1));
    CHECK_EQ(a.ZET_GetPushStatus(P, 1, &push), RETURN_OK);
    // Only shows that the call stored a value; which status the drive reports is left open.
    CHECK(push != 0xFF);
    CHECK_EQ(a.ZET_ClearPosition(P, 1), RETURN_OK);
    CHECK_EQ(a.ZET_GetActualPos(P, 1, &act), RETURN_OK);
    CHECK_EQ(act, 0);

    // digital I/O and assignment maps
    CHECK_EQ(a.ZET_SetIOOutput(P, 1, 2, 1), RETURN_OK);
    CHECK_EQ(a.ZET_GetIOOutput(P, 1, &outputs), RETURN_OK);
    // Output index 2 is bit 2 of the combined word, mask 4.
    CHECK(outputs & (1u << 2));
    CHECK_EQ(a.ZET_GetIOInput(P, 1, &inputs), RETURN_OK);
    // The two maps get different indexes and values, so mixing up input and output would be
    // noticed even though both are read into the same variables.
    CHECK_EQ(a.ZET_SetInputAssignMap(P, 1, 3, 0x12345678, 0x9A), RETURN_OK);
    CHECK_EQ(a.ZET_SetOutputAssignMap(P, 1, 4, 0x0BADF00D, 0x21), RETURN_OK);
    std::uint32_t mapValue = 0;
    std::uint8_t mapByte = 0;
    CHECK_EQ(a.ZET_GetInputAssignMap(P, 1, 3, &mapValue, &mapByte), RETURN_OK);
    CHECK_EQ(mapValue, 0x12345678u);
    CHECK_EQ(mapByte, 0x9A);
    CHECK_EQ(a.ZET_GetOutputAssignMap(P, 1, 4, &mapValue, &mapByte), RETURN_OK);
    CHECK_EQ(mapValue, 0x0BADF00Du);
    CHECK_EQ(mapByte, 0x21);
    CHECK_EQ(a.ZET_IOAssignMapReadROM(P, 1), RETURN_OK);

    // position table
    ZET_PosTableItem item;
    // Clears the padding and every field not set below, since the item is later compared as raw
    // memory.
    std::memset(&item, 0, sizeof item);
    item.dw0 = -1234;
    item.dw4 = 5678;
    item.w12 = 2;  // absolute target
    item.w38 = 0xA5A5;
    item.dw52 = 0x01020304;
    item.w56 = 7;
    CHECK_EQ(a.ZET_PosTableWriteItem(P, 1, 5, &item), RETURN_OK);
    ZET_PosTableItem back;
    // Filled with something other than zero, so a field that the read leaves out cannot match the
    // cleared original.
    std::memset(&back, 0xEE, sizeof back);
    CHECK_EQ(a.ZET_PosTableReadItem(P, 1, 5, &back), RETURN_OK);
    CHECK(std::memcmp(&item, &back, sizeof item) == 0);
    std::int32_t field = 0;
    // The fourth argument picks a field by the number in its name: 0 reads dw0 with -1234, and 4
    // is dw4. No field starts at 3, which is why that number is refused below.
    CHECK_EQ(a.ZET_PosTableReadOneItem(P, 1, 5, 0, &field), RETURN_OK);
    CHECK_EQ(field, -1234);
    CHECK_EQ(a.ZET_PosTableWriteOneItem(P, 1, 5, 4, 999), RETURN_OK);
    CHECK_EQ(a.ZET_PosTableReadOneItem(P, 1, 5, 4, &field), RETURN_OK);
    CHECK_EQ(field, 999);
    CHECK_EQ(a.ZET_PosTableReadOneItem(P, 1, 5, 3, &field), RETURN_COMMAND_ERROR);  // no field
    CHECK_EQ(a.ZET_PosTableWriteROM(P, 1), RETURN_OK);
    CHECK_EQ(a.ZET_PosTableReadROM(P, 1), RETURN_OK);
    CHECK_EQ(a.ZET_PosTableSingleRunItem(P, 1, 0, 5), RETURN_OK);
    CHECK(wait_until_still(1));
    CHECK_EQ(a.ZET_GetCommandPos(P, 1, &cmd), RETURN_OK);
    CHECK_EQ(cmd, -1234);  // the item's target, absolute
    CHECK_EQ(a.ZET_PosTableRunItem(P, 1, 5), RETURN_OK);
    CHECK(wait_until_still(1));

    // raw registers, slave information, slave number
    ZET_SlaveInfo info;
    std::memset(&info, 0, sizeof info);
    CHECK_EQ(a.ZET_GetSlaveInfoEx(P, 1, &info), RETURN_OK);
    CHECK_EQ(info.identity, 0x5A01);
    std::uint16_t reg8 = 0;
    CHECK_EQ(a.ZET_ReadWordRegister(P, 1, 8, &reg8), RETURN_OK);
    // Compares the structure with a direct read of the register, so no fixed value is needed here.
    CHECK_EQ(info.reg8, reg8);
    CHECK_EQ(a.ZET_SetIDValue(P, 2, 7, 0), RETURN_OK);
    // The new number has to be attached before it can be used; ZET_RebootBootROM below addresses
    // the drive as 7.
    CHECK_EQ(a.ZET_AttachSlave(P, 7), 1);  // drive 2 answers as 7 now
    CHECK_EQ(a.ZET_IsSlaveExist(P, 2), 0);

    // firmware memory and vendor functions
    std::uint32_t erased = 9, runRom = 9;
    CHECK_EQ(a.ZET_EraseFLASH(P, 1), RETURN_OK);
    CHECK_EQ(a.ZET_IsROMErased(P, 1, &erased), RETURN_OK);
    CHECK_EQ(a.ZET_IsRunROMExist(P, 1, &runRom), RETURN_OK);
    CHECK_EQ(erased, 1u);
    CHECK_EQ(runRom, 0u);
    const std::uint8_t block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    CHECK_EQ(a.ZET_WriteFLASH(P, 1, 0x100, block, sizeof block), RETURN_OK);
    // block holds only 16 bytes, so this call depends on the length being refused before the data
    // is used.
    CHECK_EQ(a.ZET_WriteFLASH(P, 1, 0x100, block, 65), RETURN_COMMAND_ERROR);  // too long
    CHECK_EQ(a.ZET_IsROMErased(P, 1, &erased), RETURN_OK);
    CHECK_EQ(a.ZET_IsRunROMExist(P, 1, &runRom), RETURN_OK);
    CHECK_EQ(erased, 0u);
    CHECK_EQ(runRom, 1u);
    std::uint16_t r16 = 0;
    std::uint32_t r32 = 0;
    CHECK_EQ(a.ZET_Drive2Function(P, 1, 0x12, 0x3456, 1000, &r16, &r32), RETURN_OK);
    // The simulator puts the first argument in the high byte and the low byte of the second below
    // it: 0x12 and 0x56 give 0x1256. The 32-bit result is the third argument plus 1.
    CHECK_EQ(r16, 0x1256);
    CHECK_EQ(r32, 1001u);
    CHECK_EQ(a.ZET_Drive2SetParam(P, 1, 9, 77), RETURN_OK);
    CHECK_EQ(a.ZET_GetParameter(P, 1, 9, &param), RETURN_OK);
    CHECK_EQ(param, 77);
    CHECK_EQ(a.ZET_RebootRunROM(P, 1), RETURN_OK);
    Sleep(600);  // the drive restarts, silent meanwhile
    CHECK_EQ(a.ZET_IsSlaveExist(P, 1), 1);
    CHECK_EQ(a.ZET_RebootBootROM(P, 7), RETURN_OK);

    // logging: level 3 writes read lines; switched off, nothing is written
    std::int32_t pos = 0;
    // The position is not known in advance; the value read here becomes part of the log line
    // expected at the end.
    CHECK_EQ(a.ZET_GetActualPos(P, 1, &pos), RETURN_OK);
    a.ZET_EnableLog(0);
    a.ZET_PrintCustomLog(P, 0, L"while switched off");
    a.ZET_EnableLog(1);

    // slaves and ports: the port closes with its last slave
    a.ZET_DetachSlave(P, 1);
    // The port is still open for the other slaves, so the answer concerns the slave. Once they are
    // detached too, the same call reports that no port is open.
    CHECK_EQ(a.ZET_GetActualPos(P, 1, &pos), RETURN_INVALID_SLAVE);
    a.ZET_DetachSlave(P, 2);
    a.ZET_DetachSlave(P, 7);
    CHECK_EQ(a.ZET_GetActualPos(P, 1, &pos), RETURN_NO_PORT_OPEN);

    const std::vector<std::string> lines = log_lines(log_name(P));
    const std::string posLine = "ZET_GetActualPos(P3, S1, [" + std::to_string(pos) + "]) return 0";
    CHECK_LOG_ORDER(lines, {posLine, "ClosePort(P3) Port closed", "LOG CLOSE"});
    CHECK_EQ(count_lines(lines, "CUSTOM MSG (P3):while switched off"), 0);
}

int main(int argc, char** argv) {
    int wargc = 0;
    // The arguments are taken in wide form, because the marker they are compared with is a wide
    // string.
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    // Exactly two arguments, the program and the marker, select the child's role of
    // process_exit_closes_open_ports; anything else goes to the ordinary test run.
    if (wargv && wargc == 2 && std::wcscmp(wargv[1], kOpenAndExit) == 0) {
        zmt::Api a;
        if (!zmt::load_api(a) || !a.ZET_OpenPort) return 3;
        // Returns with the port open on purpose, as the closing at process exit is what the parent
        // examines. The exit codes tell the failures apart: 3 for loading, 4 for opening.
        return a.ZET_OpenPort(kDrivePort, kBaud) == 1 ? 0 : 4;
    }
    return zmt::main(argc, argv);
}
