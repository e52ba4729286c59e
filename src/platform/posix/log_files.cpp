// Log files. POSIX has no sharing modes: files are opened plainly, and the
// probe asks whether the file exists and whether another program locked it.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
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

// POSIX lets a file be renamed and replaced while others have it open (a reader
// keeps its content through its descriptor), so being open is no reason to keep
// a file in place. A lock is: a program that took an exclusive flock or a write
// lock (fcntl or open-file-description) says the file must stay where it is.
FileState locked_by_others(int fd) {
    struct stat st {};
    // A folder is no file, as for CreateFile.
    if (fstat(fd, &st) != 0) return FileState::Held;
    if (S_ISDIR(st.st_mode)) return FileState::Missing;
    int r;
    do {
        r = flock(fd, LOCK_SH | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return FileState::Held;  // the shared lock goes with the descriptor
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;  // the whole file
#ifdef F_OFD_GETLK
    // Also sees the process-associated locks of this and other processes.
    const int query = F_OFD_GETLK;
#else
    const int query = F_GETLK;
#endif
    if (fcntl(fd, query, &probe) == 0 && probe.l_type != F_UNLCK) return FileState::Held;
    return FileState::Free;
}

}  // namespace

std::FILE* open_log_append(const std::wstring& path) { return open_stream(path, O_APPEND, "ab"); }

std::FILE* open_log_truncate(const std::wstring& path) { return open_stream(path, O_TRUNC, "wb"); }

FileState probe_file(const std::wstring& path) {
    try {
        int fd;
        do {
            fd = open(posix::path_to_system(path).c_str(),
                      O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return errno == ENOENT || errno == ENOTDIR ? FileState::Missing : FileState::Held;
        const FileState state = locked_by_others(fd);
        close(fd);
        return state;
    } catch (...) {
        return FileState::Held;  // cannot tell: leave the file alone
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
        return std::rename(posix::path_to_system(from).c_str(),
                           posix::path_to_system(to).c_str()) == 0;
    } catch (...) {
        return false;
    }
}

}  // namespace platform
}  // namespace zm
