// The unload of zetmotion.dll with ports still open: at process exit, by
// FreeLibrary, and at process exit while another thread is inside the library.
// COM3 and COM4 have simulated drives.
//
// The order of the closing shows through the log lock, a named mutex that other
// processes share ("Port3" followed by the log file name): while this program
// holds port 3's log lock, the unload can write port 3's closing lines only
// after port 4's, if port 4 comes first in the list, and waits there until the
// lock is released.
#include "test_support.h"
#include "zet_exports.h"

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t kBaud = 9600;
constexpr DWORD kDeadlineMs = 30000;

const wchar_t kChildReturn[] = L"--open-two-ports-and-return";
const wchar_t kChildScan[] = L"--exit-while-scanning";

std::wstring log_name(int port) { return L"Modbus_Logfile_Port" + std::to_wstring(port) + L".txt"; }

std::vector<std::string> log_lines(int port) {
    std::string text;
    if (!zmt::read_file(log_name(port), text)) return {};
    return zmt::split_lines(text);
}

// The last lines of a port's log are its closing lines, for a port that
// carried no command.
bool closed(int port) {
    const std::vector<std::string> lines = log_lines(port);
    const std::size_t n = lines.size();
    return n >= 3 &&
           zmt::stamped(lines[n - 3], "ClosePort(P" + std::to_string(port) + ") Port closed") &&
           zmt::stamped(lines[n - 2], "Comm=0(E0 F0)") && zmt::stamped(lines[n - 1], "LOG CLOSE");
}

bool has_line(int port, const std::string& body) {
    return zmt::find_line(log_lines(port), body) >= 0;
}

// Waits until port's log ends with its closing lines.
bool wait_closed(int port, DWORD ms) {
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < ms) {
        if (closed(port)) return true;
        Sleep(20);
    }
    return closed(port);
}

void dump(int port) {
    for (const std::string& l : log_lines(port))
        std::fprintf(stderr, "    P%d | %s\n", port, l.c_str());
}

// Port 3's log lock, held by the calling thread.
HANDLE hold_log_lock_of_port3() {
    HANDLE h = CreateMutexW(nullptr, FALSE, L"Port3Modbus_Logfile");
    if (!h) return nullptr;
    const DWORD r = WaitForSingleObject(h, 10000);
    if (r != WAIT_OBJECT_0 && r != WAIT_ABANDONED) {
        CloseHandle(h);
        return nullptr;
    }
    return h;
}

std::wstring event_name(const wchar_t* what, DWORD pid) {
    return std::wstring(L"zmt-unload-") + what + L"-" + std::to_wstring(pid);
}

HANDLE start_child(const wchar_t* arg, const std::wstring& extra = std::wstring()) {
    return zmt::start_self(std::wstring(arg) + L" " + extra);
}

// 0xFFFFFFFF when the child did not end within the deadline (it is then killed).
DWORD wait_child(HANDLE process) {
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(process, kDeadlineMs) == WAIT_OBJECT_0) {
        GetExitCodeProcess(process, &code);
    } else {
        TerminateProcess(process, 0xFFFFFFFF);
    }
    CloseHandle(process);
    return code;
}

// Opens COM4 and then COM3, so the list order differs from the numbers.
bool open_four_then_three(zmt::Api& a) {
    return a.ZET_SetLogPath && a.ZET_OpenPort &&
           a.ZET_SetLogPath(zmt::current_dir().c_str()) == 1 && a.ZET_OpenPort(4, kBaud) == 1 &&
           a.ZET_OpenPort(3, kBaud) == 1;
}

// While port 3's log lock is held: port 4 is closed, and port 3 is not yet.
// Then the lock goes, and port 3 follows.
void check_order_then_release(HANDLE lock3) {
    const bool fourFirst = wait_closed(4, 20000);
    CHECK(fourFirst);
    CHECK(!has_line(3, "ClosePort(P3) Port closed"));
    ReleaseMutex(lock3);
    CloseHandle(lock3);
    if (!fourFirst) dump(4);
}

// The child of process_exit_closes_ports_in_list_order.
int child_open_two_ports_and_return(DWORD parent) {
    zmt::Api a;
    if (!zmt::load_api(a) || !open_four_then_three(a)) return 3;
    HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name(L"ready", parent).c_str());
    HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, event_name(L"go", parent).c_str());
    if (!ready || !go) return 4;
    SetEvent(ready);
    WaitForSingleObject(go, kDeadlineMs);
    return 0;  // the ports stay open: the unload at process exit closes them
}

// The library as the thread functions below reach it.
zmt::Api g_api;

DWORD WINAPI scan_com3(LPVOID) { return static_cast<DWORD>(g_api.ZET_Connect(3, kBaud)); }

DWORD WINAPI unload_library(LPVOID) { return FreeLibrary(g_api.module) ? 0 : 1; }

// The child of process_exit_while_another_thread_scans.
int child_exit_while_scanning() {
    zmt::Api& a = g_api;
    if (!zmt::load_api(a) || !a.ZET_Connect) return 3;
    if (a.ZET_SetLogPath(zmt::current_dir().c_str()) != 1 || a.ZET_OpenPort(4, kBaud) != 1)
        return 4;
    // The scan of slave numbers 0 to 30 holds the registry lock and COM3's
    // command lock for each probe; the silent numbers take 50 ms each.
    HANDLE scan = CreateThread(nullptr, 0, scan_com3, nullptr, 0, nullptr);
    if (!scan) return 5;
    Sleep(500);
    // Ends the process with the scan in the middle: the system stops the thread
    // where it is, and the mutexes it holds are abandoned.
    return 0;
}

}  // namespace

ZMT_CASE(process_exit_closes_ports_in_list_order) {
    const DWORD self = GetCurrentProcessId();
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, event_name(L"ready", self).c_str());
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, event_name(L"go", self).c_str());
    REQUIRE(ready && go);
    HANDLE child = start_child(kChildReturn, std::to_wstring(self));
    REQUIRE(child);
    if (WaitForSingleObject(ready, kDeadlineMs) != WAIT_OBJECT_0) {
        zmt::fail(__FILE__, __LINE__, "the child did not open its ports");
        TerminateProcess(child, 1);
        CloseHandle(child);
        throw zmt::Abort();
    }
    HANDLE lock3 = hold_log_lock_of_port3();
    REQUIRE(lock3);
    SetEvent(go);  // the child returns from main
    check_order_then_release(lock3);
    CHECK_EQ(wait_child(child), 0);
    CHECK(closed(3));
    CHECK(closed(4));
    CloseHandle(ready);
    CloseHandle(go);
}

ZMT_CASE(free_library_closes_ports_in_list_order) {
    REQUIRE(zmt::load_api(g_api));
    REQUIRE(open_four_then_three(g_api));
    HANDLE lock3 = hold_log_lock_of_port3();
    REQUIRE(lock3);
    HANDLE unloading = CreateThread(nullptr, 0, unload_library, nullptr, 0, nullptr);
    REQUIRE(unloading);
    check_order_then_release(lock3);
    CHECK(WaitForSingleObject(unloading, kDeadlineMs) == WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeThread(unloading, &code);
    CHECK_EQ(code, 0);
    CloseHandle(unloading);
    CHECK(closed(3));
    CHECK(closed(4));
}

ZMT_CASE(process_exit_while_another_thread_scans) {
    HANDLE child = start_child(kChildScan);
    REQUIRE(child);
    CHECK_EQ(wait_child(child), 0);
    // The scan found the drives before the end, and COM3 was still closed: the
    // registry lock and its command lock, abandoned by the stopped thread, were
    // taken. Its log has the closing and statistics lines; the port object
    // stays referenced by the stopped call, so the unload closes its log with
    // the close line itself.
    const std::vector<std::string> lines = log_lines(3);
    const int attached = zmt::find_line(lines, "AttachBoard(P3, S1) Connected");
    const int closing = zmt::find_line(lines, "ClosePort(P3) Port closed");
    CHECK(attached >= 0);
    CHECK(closing > attached);
    CHECK(closing >= 0 && static_cast<std::size_t>(closing + 1) < lines.size() &&
          lines[closing + 1].compare(19, 5, "Comm=") == 0);
    CHECK(!lines.empty() && zmt::stamped(lines.back(), "LOG CLOSE"));
    if (closing < 0) dump(3);
    CHECK(closed(4));
}

int main(int argc, char** argv) {
    int wargc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    if (wargv && wargc == 3 && std::wcscmp(wargv[1], kChildReturn) == 0) {
        return child_open_two_ports_and_return(
            static_cast<DWORD>(std::wcstoul(wargv[2], nullptr, 10)));
    }
    if (wargv && wargc >= 2 && std::wcscmp(wargv[1], kChildScan) == 0) {
        return child_exit_while_scanning();
    }
    return zmt::main(argc, argv);
}
