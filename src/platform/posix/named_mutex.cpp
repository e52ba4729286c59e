// NamedMutex: a recursive mutex shared by name between processes.
//
// Within the process, every NamedMutex of one name shares one entry: a
// recursive pthread mutex and a descriptor of the name's lock file. Between
// processes, the holder keeps an flock on that file from its outermost lock()
// to its last unlock(); the system drops the flock when the holder dies, as
// Windows abandons a named mutex.
//
// Lock files live in $XDG_RUNTIME_DIR (private to the user), else in /tmp with
// the user id in the name. They are never deleted: removing a lock file while
// another process waits on it would let two processes lock different files.
// When the file cannot be used, the mutex still locks within the process.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/monotonic.h"
#include "platform/posix/recursive_lock.h"

namespace zm {
namespace platform {

namespace {

struct Entry {
    Entry* next = nullptr;
    std::string path;   // the lock file: the key
    pid_t pid = 0;      // entries inherited through fork() belong to the parent
    unsigned refs = 0;  // guarded by g_registry
    pthread_mutex_t local;
    int fd = -1;  // -1: process-local only
    // Guarded by local:
    unsigned depth = 0;
    bool file_locked = false;
};

pthread_mutex_t g_registry = PTHREAD_MUTEX_INITIALIZER;
Entry* g_entries = nullptr;

// The application's part of the name becomes one harmless file name: it can
// neither leave the directory nor hide as a dot file.
constexpr std::size_t kMaxNamePart = 200;

std::string lock_file_path(const std::wstring& name) {
    std::string dir;
    std::string prefix = "zetmotion-";
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/') {
        dir = runtime;
    } else {
        dir = "/tmp";
        prefix += std::to_string(static_cast<unsigned long>(geteuid())) + "-";
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();

    std::uint32_t need = wide_to_narrow(name.c_str(), nullptr, 0);
    std::vector<char> utf8(need > 0 ? need : 1, '\0');
    if (need > 0) wide_to_narrow(name.c_str(), utf8.data(), need);

    std::string part;
    for (const char* p = utf8.data(); *p != '\0' && part.size() < kMaxNamePart; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
        part.push_back(safe ? static_cast<char>(c) : '_');
    }
    return dir + "/" + prefix + part + ".lock";
}

int open_lock_file(const std::string& path) {
    int fd;
    do {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    // Only a plain file of our own: in /tmp someone else could have put one there.
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

Entry* acquire_entry(const std::wstring& name) {
    std::string path = lock_file_path(name);
    pid_t self = getpid();
    pthread_mutex_lock(&g_registry);
    Entry* e = g_entries;
    while (e != nullptr && !(e->pid == self && e->path == path)) e = e->next;
    if (e == nullptr) {
        e = new Entry;
        e->path = std::move(path);
        e->pid = self;
        posix::init_recursive(&e->local);
        e->fd = open_lock_file(e->path);
        e->next = g_entries;
        g_entries = e;
    }
    ++e->refs;
    pthread_mutex_unlock(&g_registry);
    return e;
}

void release_entry(Entry* e) {
    pthread_mutex_lock(&g_registry);
    bool last = --e->refs == 0;
    if (last) {
        for (Entry** p = &g_entries; *p != nullptr; p = &(*p)->next) {
            if (*p == e) {
                *p = e->next;
                break;
            }
        }
    }
    pthread_mutex_unlock(&g_registry);
    if (!last) return;
    if (e->fd >= 0) close(e->fd);
    pthread_mutex_destroy(&e->local);
    delete e;
}

// Takes the file lock; a file system that refuses flock leaves the lock
// process-local. Called with e->local held and e->depth 0.
void lock_file(Entry* e) {
    if (e->fd < 0) return;
    while (flock(e->fd, LOCK_EX) != 0) {
        if (errno != EINTR) return;
    }
    e->file_locked = true;
}

// As lock_file, giving up at deadline; false when another process held it.
bool lock_file_until(Entry* e, std::int64_t deadline) {
    if (e->fd < 0) return true;
    for (;;) {
        if (flock(e->fd, LOCK_EX | LOCK_NB) == 0) {
            e->file_locked = true;
            return true;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return true;  // no file lock to be had: process-local
        std::int64_t left = deadline - posix::monotonic_ms();
        if (left <= 0) return false;
        timespec pause{0, (left < 5 ? left : 5) * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace

struct NamedMutex::Impl {
    Entry* entry;
};

NamedMutex::NamedMutex(const std::wstring& name) : impl_(new Impl{acquire_entry(name)}) {}

NamedMutex::~NamedMutex() {
    release_entry(impl_->entry);
    delete impl_;
}

void NamedMutex::lock() {
    Entry* e = impl_->entry;
    pthread_mutex_lock(&e->local);
    if (e->depth == 0) lock_file(e);
    ++e->depth;
}

void NamedMutex::unlock() {
    Entry* e = impl_->entry;
    if (e->depth == 1 && e->file_locked) {
        (void)flock(e->fd, LOCK_UN);
        e->file_locked = false;
    }
    --e->depth;
    pthread_mutex_unlock(&e->local);
}

bool NamedMutex::try_lock_for(std::uint32_t ms) {
    Entry* e = impl_->entry;
    const std::int64_t deadline = posix::monotonic_ms() + ms;
    if (!posix::timed_lock(&e->local, ms)) return false;
    if (e->depth == 0 && !lock_file_until(e, deadline)) {
        pthread_mutex_unlock(&e->local);
        return false;
    }
    ++e->depth;
    return true;
}

}  // namespace platform
}  // namespace zm
