// Folders: the XDG state folder, the executable's path, directory tests.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/utf8.h"

namespace zm {
namespace platform {

namespace {

// Keeps at least one character, so "/" stays the root instead of becoming empty; "/a//" becomes
// "/a".
std::string without_trailing_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::wstring to_wide(const std::string& s) { return posix::system_to_wide(s.data(), s.size()); }

}  // namespace

bool app_data_folder(std::wstring& out) {
    try {
        // The XDG rules: a relative $XDG_STATE_HOME is to be ignored.
        const char* state = std::getenv("XDG_STATE_HOME");
        // An empty value fails this test too and falls through to HOME.
        if (state != nullptr && state[0] == '/') {
            out = to_wide(without_trailing_slashes(state));
            return true;
        }
        const char* home = std::getenv("HOME");
        if (home != nullptr && home[0] == '/') {
            std::string base = without_trailing_slashes(home);
            // A HOME of "/" already ends in the separator, giving "/.local/state"; "/home/u/" is
            // trimmed first and gives "/home/u/.local/state".
            if (base != "/") base += '/';
            out = to_wide(base + ".local/state");
            return true;
        }
        return false;
    } catch (...) {
        return false;
    }
}

bool executable_path(std::wstring& out) {
    try {
        // readlink does not say whether the name was cut: grow until it fits.
        std::vector<char> buf(PATH_MAX);
        for (;;) {
            ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
            if (n < 0) return false;
            // readlink adds no terminator and cuts silently, so a count equal to the buffer size
            // may be a cut path; only a smaller one is known complete.
            if (static_cast<std::size_t>(n) < buf.size()) {
                out = posix::system_to_wide(buf.data(), static_cast<std::size_t>(n));
                return true;
            }
            // Bounds the doubling: a name that still fills a buffer of 1 MiB counts as a failure.
            if (buf.size() >= (1u << 20)) return false;
            buf.resize(buf.size() * 2);
        }
    } catch (...) {
        return false;
    }
}

bool is_directory(const std::wstring& path) {
    try {
        if (path.empty()) return false;
        struct stat st {};
        // stat follows symbolic links, so a link to a directory counts; a missing or unreachable
        // path gives false.
        return stat(posix::path_to_system(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    } catch (...) {
        return false;
    }
}

wchar_t path_separator() { return L'/'; }

}  // namespace platform
}  // namespace zm
