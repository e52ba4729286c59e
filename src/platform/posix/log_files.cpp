// Log files. POSIX has no sharing modes: files are opened plainly, and the
// probe only asks whether the file exists and can be read.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/utf8.h"

namespace zm {
namespace platform {

namespace {

// open() then fdopen(), for O_CLOEXEC: a log descriptor must not leak into
// programs the application starts.
std::FILE* open_stream(const std::wstring& path, int flags, const char* mode) {
    try {
        std::string p = posix::path_to_system(path);
        int fd;
        do {
            fd = open(p.c_str(), flags | O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return nullptr;
        // Start at the end, so that ftell reports the file's size from the
        // first line on (the size check of the rotation relies on it).
        if (flags & O_APPEND) (void)lseek(fd, 0, SEEK_END);
        std::FILE* f = fdopen(fd, mode);
        if (f == nullptr) close(fd);
        return f;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

std::FILE* open_log_append(const std::wstring& path) { return open_stream(path, O_APPEND, "ab"); }

std::FILE* open_log_truncate(const std::wstring& path) { return open_stream(path, O_TRUNC, "wb"); }

bool probe_file_exclusive(const std::wstring& path) {
    try {
        int fd;
        do {
            fd = open(posix::path_to_system(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return false;
        struct stat st{};
        // A directory is no file, as for CreateFile.
        bool file = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
        close(fd);
        return file;
    } catch (...) {
        return false;
    }
}

bool remove_file(const std::wstring& path) {
    try {
        return unlink(posix::path_to_system(path).c_str()) == 0;  // files only, never a folder
    } catch (...) {
        return false;
    }
}

bool rename_file(const std::wstring& from, const std::wstring& to) {
    try {
        return std::rename(posix::path_to_system(from).c_str(), posix::path_to_system(to).c_str()) == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace platform
}  // namespace zm
