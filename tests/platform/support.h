// Fixtures of the platform tests: a pseudo-terminal pair, a temporary folder,
// the process's open descriptors, a forked child that reports over a pipe.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace zm_test {

// Opens the serial device that port's address names (ZET_SetPortDevice, else
// /dev/ttyS<port-1>), as a port opening does; CreateFile with ENOENT for a
// port without a device.
inline zm::platform::OpenResult open_mapped(std::uint8_t port, std::uint32_t baud,
                                            const zm::platform::LineSettings& line = {}) {
    static char address[4096];
    const zm::platform::AddressLookup a = zm::platform::port_address(port, address, sizeof address);
    if (a.source == zm::platform::AddressSource::None ||
        a.source == zm::platform::AddressSource::Refused) {
        zm::platform::OpenResult r;
        r.failedStep = zm::platform::OpenStep::CreateFile;
        r.error = ENOENT;
        return r;
    }
    return zm::platform::serial_open(port, address, baud, line);
}

inline std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A pseudo-terminal: the test plays the drive on the master side, the channel
// opens the slave.
class Pty {
public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, slave_, sizeof slave_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            slave_[0] = '\0';
        }
    }
    ~Pty() { close_master(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }
    const char* slave() const { return slave_; }
    void close_master() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

    void send(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t w = write(master_, bytes.data() + done, bytes.size() - done);
            if (w < 0 && errno == EINTR) continue;
            ASSERT_GT(w, 0) << std::strerror(errno);
            done += static_cast<std::size_t>(w);
        }
    }

    // Reads from the master until n bytes came or timeout_ms passed.
    std::vector<std::uint8_t> receive(std::size_t n, int timeout_ms) {
        std::vector<std::uint8_t> out;
        std::int64_t deadline = now_ms() + timeout_ms;
        while (out.size() < n) {
            int left = static_cast<int>(deadline - now_ms());
            if (left <= 0) break;
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            std::uint8_t buf[4096];
            std::size_t want = std::min(sizeof buf, n - out.size());
            ssize_t r = read(master_, buf, want);
            if (r > 0)
                out.insert(out.end(), buf, buf + r);
            else if (r < 0 && errno != EINTR && errno != EAGAIN)
                break;
        }
        return out;
    }

private:
    int master_ = -1;
    char slave_[128] = {};
};

// Bytes waiting in the input queue of fd.
inline int queued(int fd) {
    int n = -1;
    ioctl(fd, FIONREAD, &n);
    return n;
}

// Waits until fd's input queue holds n bytes (the pty moves them over
// asynchronously). false on time-out.
inline bool wait_queued(int fd, int n, int timeout_ms = 2000) {
    std::int64_t deadline = now_ms() + timeout_ms;
    while (queued(fd) < n) {
        if (now_ms() > deadline) return false;
        usleep(1000);
    }
    return true;
}

inline int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        closedir(d);
    }
    return n - 1;  // the directory's own descriptor
}

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "zm-platform-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename());
        return names;
    }

private:
    std::string path_;
};

// Sets an environment variable for a scope and restores it afterwards
// (nullptr: unset). Only for tests that run no other thread meanwhile.
class EnvScope {
public:
    EnvScope(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) {
            had_ = true;
            old_ = old;
        }
        set(value);
    }
    ~EnvScope() { set(had_ ? old_.c_str() : nullptr); }
    EnvScope(const EnvScope&) = delete;
    EnvScope& operator=(const EnvScope&) = delete;
    void set(const char* value) {
        if (value)
            setenv(name_.c_str(), value, 1);
        else
            unsetenv(name_.c_str());
    }

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// Lock files of named mutexes go to a folder of the test's own.
class RuntimeDirScope {
public:
    RuntimeDirScope() : env_("XDG_RUNTIME_DIR", dir_.path().c_str()) {}
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    EnvScope env_;
};

// A forked child running body; it reports events as bytes over a pipe and
// ends with body's result as its exit status. Only the child's own objects are
// used in it: it never returns into the test framework.
class Child {
public:
    explicit Child(const std::function<int(int report_fd)>& body) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            int rc = body(fds[1]);
            _exit(rc);
        }
        close(fds[1]);
        from_child_ = fds[0];
        if (pid_ < 0) ADD_FAILURE() << "fork: " << std::strerror(errno);
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait_exit();
        }
        if (from_child_ >= 0) close(from_child_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    static void report(int fd, char event) { (void)!write(fd, &event, 1); }

    // The next event, or '\0' when none came within timeout_ms.
    char next_event(int timeout_ms) {
        pollfd p{from_child_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return '\0';
        char c = '\0';
        return read(from_child_, &c, 1) == 1 ? c : '\0';
    }

    void kill_now() {
        if (pid_ > 0) kill(pid_, SIGKILL);
    }

    // Exit status; -1 when it did not exit normally, or did not exit within
    // timeout_ms and was killed (a child stuck on a lock fails, never hangs).
    int wait_exit(int timeout_ms = 10000) {
        if (pid_ <= 0) return -1;
        std::int64_t deadline = now_ms() + timeout_ms;
        int status = 0;
        pid_t r;
        for (;;) {
            r = waitpid(pid_, &status, WNOHANG);
            if (r != 0 && !(r < 0 && errno == EINTR)) break;
            if (now_ms() > deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return -1;
            }
            usleep(1000);
        }
        pid_ = -1;
        return (r > 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int from_child_ = -1;
};

}  // namespace zm_test
