// A small test frame for the Windows test programs run under Wine.
//
// A program registers its cases with ZMT_CASE; "prog --list" prints their names,
// "prog NAME" runs one case (the harness runs each case as its own process, so
// the library's process-wide state starts fresh), "prog" runs all of them.
// CHECK records a failure with file:line and goes on; REQUIRE ends the case.
#pragma once

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace zmt {

struct Case {
    const char* name;
    void (*run)();
};

inline std::vector<Case>& cases() {
    static std::vector<Case> all;
    return all;
}

inline int& failures() {
    static int n = 0;
    return n;
}

struct Abort {};

inline void fail(const char* file, int line, const std::string& what) {
    ++failures();
    std::fprintf(stderr, "%s:%d: FAILED: %s\n", file, line, what.c_str());
    std::fflush(stderr);
}

struct Register {
    Register(const char* name, void (*run)()) { cases().push_back({name, run}); }
};

inline int run_case(const Case& c) {
    const int before = failures();
    std::printf("[ RUN  ] %s\n", c.name);
    std::fflush(stdout);
    try {
        c.run();
    } catch (const Abort&) {
    }
    const bool ok = failures() == before;
    std::printf("[ %s ] %s\n", ok ? " OK " : "FAIL", c.name);
    std::fflush(stdout);
    return ok ? 0 : 1;
}

// Starts this program again with the given arguments; the process handle, or
// null when it could not be started.
inline HANDLE start_self(const std::wstring& args) {
    wchar_t exe[MAX_PATH];
    if (GetModuleFileNameW(nullptr, exe, MAX_PATH) == 0) return nullptr;
    std::wstring cmd = L"\"" + std::wstring(exe) + L"\" " + args;
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

const wchar_t kHoldFileArg[] = L"--hold-file";

// The child's side of HeldFile: opens the file as a log viewer does (reading,
// others may read, write and delete), reports it and keeps it open until told.
inline int hold_file_in_child(const wchar_t* path, const wchar_t* ready, const wchar_t* go) {
    HANDLE f =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE r = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready);
    HANDLE g = OpenEventW(SYNCHRONIZE, FALSE, go);
    if (f == INVALID_HANDLE_VALUE || !r || !g) return 3;
    SetEvent(r);
    WaitForSingleObject(g, 120000);
    CloseHandle(f);
    return 0;
}

// Another process holds a file open for reading while this object lives.
class HeldFile {
public:
    explicit HeldFile(const std::wstring& path) {
        static int made = 0;
        const std::wstring base =
            L"zmt-hold-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++made);
        ready_ = CreateEventW(nullptr, TRUE, FALSE, (base + L"-ready").c_str());
        go_ = CreateEventW(nullptr, TRUE, FALSE, (base + L"-go").c_str());
        if (!ready_ || !go_) return;
        child_ = start_self(std::wstring(kHoldFileArg) + L" \"" + path + L"\" " + base +
                            L"-ready " + base + L"-go");
        if (!child_) return;
        HANDLE either[2] = {ready_, child_};
        held_ = WaitForMultipleObjects(2, either, FALSE, 60000) == WAIT_OBJECT_0;
    }
    ~HeldFile() { release(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;
    bool held() const { return held_; }
    // Lets the child close the file and end; waits for it.
    void release() {
        if (child_) {
            SetEvent(go_);
            if (WaitForSingleObject(child_, 60000) != WAIT_OBJECT_0) TerminateProcess(child_, 1);
            CloseHandle(child_);
            child_ = nullptr;
        }
        if (ready_) CloseHandle(ready_);
        if (go_) CloseHandle(go_);
        ready_ = go_ = nullptr;
        held_ = false;
    }

private:
    HANDLE ready_ = nullptr;
    HANDLE go_ = nullptr;
    HANDLE child_ = nullptr;
    bool held_ = false;
};

inline int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--hold-file") == 0) {
        int wargc = 0;
        wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
        return wargv && wargc == 5 ? hold_file_in_child(wargv[2], wargv[3], wargv[4]) : 2;
    }
    if (argc > 1 && std::strcmp(argv[1], "--list") == 0) {
        for (const Case& c : cases()) std::printf("%s\n", c.name);
        return 0;
    }
    int failed = 0;
    bool found = argc <= 1;
    for (const Case& c : cases()) {
        if (argc > 1 && std::strcmp(argv[1], c.name) != 0) continue;
        found = true;
        failed += run_case(c);
    }
    if (!found) {
        std::fprintf(stderr, "no case named %s\n", argv[1]);
        return 2;
    }
    return failed == 0 ? 0 : 1;
}

// ---------------------------------------------------------------- helpers

// Reads a whole file as bytes; false when it cannot be opened.
inline bool read_file(const std::wstring& path, std::string& out) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    out.clear();
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(h);
    return true;
}

inline bool file_exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The lines of a log text, each without its CR LF; *bare_lf counts line ends
// that lack the CR.
inline std::vector<std::string> split_lines(const std::string& text, int* bare_lf = nullptr) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    if (bare_lf) *bare_lf = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n') continue;
        std::size_t end = i;
        if (end > start && text[end - 1] == '\r')
            --end;
        else if (bare_lf)
            ++*bare_lf;
        lines.push_back(text.substr(start, end - start));
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// True when line is "[yy-mm-dd hh:mm:ss]" followed by body.
inline bool stamped(const std::string& line, const std::string& body) {
    if (line.size() != 19 + body.size()) return false;
    static const char pattern[] = "[dd-dd-dd dd:dd:dd]";
    for (int i = 0; i < 19; ++i) {
        const char c = line[i];
        if (pattern[i] == 'd' ? (c < '0' || c > '9') : c != pattern[i]) return false;
    }
    return line.compare(19, std::string::npos, body) == 0;
}

// Index of the first line at or after `from` that is a stamped `body`, or -1.
inline int find_line(const std::vector<std::string>& lines, const std::string& body, int from = 0) {
    for (int i = from; i < static_cast<int>(lines.size()); ++i)
        if (stamped(lines[i], body)) return i;
    return -1;
}

inline std::string narrow(const std::wstring& w) {
    std::string s;
    for (wchar_t c : w) s += (c < 128) ? static_cast<char>(c) : '?';
    return s;
}

inline std::wstring current_dir() {
    wchar_t buf[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, buf);
    return std::wstring(buf, n);
}

}  // namespace zmt

#define ZMT_CAT2(a, b) a##b
#define ZMT_CAT(a, b)  ZMT_CAT2(a, b)
#define ZMT_CASE(name)                                                \
    static void name();                                               \
    static ::zmt::Register ZMT_CAT(zmt_register_, name)(#name, name); \
    static void name()

#define CHECK(cond)                                                       \
    do {                                                                  \
        if (!(cond)) ::zmt::fail(__FILE__, __LINE__, "CHECK(" #cond ")"); \
    } while (0)

#define REQUIRE(cond)                                              \
    do {                                                           \
        if (!(cond)) {                                             \
            ::zmt::fail(__FILE__, __LINE__, "REQUIRE(" #cond ")"); \
            throw ::zmt::Abort();                                  \
        }                                                          \
    } while (0)

// Compares two integers and prints both on a mismatch.
#define CHECK_EQ(a, b)                                                         \
    do {                                                                       \
        const long long zmt_a = static_cast<long long>(a);                     \
        const long long zmt_b = static_cast<long long>(b);                     \
        if (zmt_a != zmt_b)                                                    \
            ::zmt::fail(__FILE__, __LINE__,                                    \
                        "CHECK_EQ(" #a ", " #b "): " + std::to_string(zmt_a) + \
                            " != " + std::to_string(zmt_b));                   \
    } while (0)
