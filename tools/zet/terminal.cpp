/*
 * Finds out what kind of terminal a stream has, fits text to it, and lets loops end in an orderly
 * way on Ctrl-C. CatchInterrupt installs a handler that only sets a flag; Interrupted reads it and
 * Pause polls it while sleeping. Until CatchInterrupt has been called, the signals keep their
 * previous effect.
 */
#include "terminal.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif
#include <cstdlib>

namespace zet {

namespace {

// Of a type that a signal handler may write. Nothing resets it, so after one interrupt every later
// Pause returns at once.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) {
    g_interrupted = 1;
#if defined(_WIN32)
    std::signal(SIGINT, OnInterrupt);  // the Windows C runtime resets it on every signal
#endif
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

unsigned TerminalWidth(std::FILE* stream) {
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    // Both window edges are inclusive, hence the + 1: columns 0 to 79 make 80.
    if (h != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(h, &info))
        return static_cast<unsigned>(info.srWindow.Right - info.srWindow.Left + 1);
#else
    struct winsize ws {};
    if (ioctl(fileno(stream), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
#endif
    const char* columns = std::getenv("COLUMNS");
    const long n = columns != nullptr ? std::strtol(columns, nullptr, 10) : 0;
    // A COLUMNS value that is missing, not a number, not positive or above 9999 gives 80.
    return n > 0 && n < 10000 ? static_cast<unsigned>(n) : 80;
}

std::string FitToWidth(const std::string& text, unsigned width) {
    // Width 80 leaves room for 79, so a text of 100 becomes 76 characters plus "...". With room
    // for 3 or fewer the dots would displace all the text, so it is simply cut; widths 0 and 1
    // still give room 1.
    const std::size_t room = width > 1 ? width - 1 : 1;
    if (text.size() <= room) return text;
    if (room <= 3) return text.substr(0, room);
    return text.substr(0, room - 3) + "...";
}

void EnableCursorControl(std::FILE* stream) {
#if defined(_WIN32)
    // Windows 10 consoles understand ANSI sequences once asked to.
    HANDLE h = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode))
        SetConsoleMode(h, mode | 0x0004 /* ENABLE_VIRTUAL_TERMINAL_PROCESSING */);
#else
    (void)stream;
#endif
}

void CatchInterrupt() {
#if defined(_WIN32)
    std::signal(SIGINT, OnInterrupt);
#else
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
#endif
}

bool Interrupted() { return g_interrupted != 0; }

void Pause(unsigned ms) {
    // Short steps, so Ctrl-C is noticed within 20 ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Interrupted()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return;
        // Pause(50) sleeps about 20, 20 and 10 ms. A remainder below 1 ms rounds down to zero, and
        // the loop then repeats until the end time is reached.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
}

}  // namespace zet
