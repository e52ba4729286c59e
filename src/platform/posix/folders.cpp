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

std::wstring without_trailing_slashes(const std::string& s) {
    std::size_t len = s.size();
    while (len > 1 && s[len - 1] == '/') --len;
    return posix::system_to_wide(s.data(), len);
}

}  // namespace

bool app_data_folder(std::wstring& out) {
    try {
        // The XDG rules: a relative $XDG_STATE_HOME is to be ignored.
        const char* state = std::getenv("XDG_STATE_HOME");
        if (state != nullptr && state[0] == '/') {
            out = without_trailing_slashes(state);
            return true;
        }
        const char* home = std::getenv("HOME");
        if (home != nullptr && home[0] == '/') {
            out = without_trailing_slashes(std::string(home) + "/.local/state");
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
            if (static_cast<std::size_t>(n) < buf.size()) {
                out = posix::system_to_wide(buf.data(), static_cast<std::size_t>(n));
                return true;
            }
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
        struct stat st{};
        return stat(posix::path_to_system(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    } catch (...) {
        return false;
    }
}

wchar_t path_separator() { return L'/'; }

}  // namespace platform
}  // namespace zm
