// Test-side master for the simulator: opens the terminal with plain termios raw
// mode and exchanges frames byte for byte. Its CRC is table-driven, unlike the
// simulator's bitwise one, so each checks the other.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

inline uint16_t crc16(const Bytes& b) {
    // Built once, on the first call. Entry i is what eight shift steps make of byte i: 0x80 moves
    // down to 1 in seven steps, and the eighth turns it into 0xA001.
    static const auto table = [] {
        std::vector<uint16_t> t(256);
        for (unsigned i = 0; i < 256; ++i) {
            uint16_t c = static_cast<uint16_t>(i);
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(c >> 1);
            t[i] = c;
        }
        return t;
    }();
    uint16_t crc = 0xFFFF;
    // For the single byte 0x01 the index is 0xFF ^ 0x01 = 0xFE, and 0x00FF ^ 0x8081 gives 0x807E.
    // Empty input returns the start value 0xFFFF.
    for (uint8_t v : b) crc = static_cast<uint16_t>((crc >> 8) ^ table[(crc ^ v) & 0xFF]);
    return crc;
}

inline Bytes with_crc(Bytes b) {
    uint16_t c = crc16(b);
    // The CRC goes low byte first, the reverse of put16: the byte 0x01 becomes 01 7E 80.
    b.push_back(static_cast<uint8_t>(c & 0xFF));
    b.push_back(static_cast<uint8_t>(c >> 8));
    return b;
}

inline bool crc_ok(const Bytes& f) {
    // Slave, function and CRC make 4 bytes; the test also keeps end() - 2 in range.
    if (f.size() < 4) return false;
    Bytes body(f.begin(), f.end() - 2);
    uint16_t c = crc16(body);
    return f[f.size() - 2] == (c & 0xFF) && f[f.size() - 1] == (c >> 8);
}

inline void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void put32(Bytes& b, uint32_t v) {
    put16(b, static_cast<uint16_t>(v >> 16));
    put16(b, static_cast<uint16_t>(v));
}

inline Bytes plus(Bytes b, const Bytes& tail) {
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// Request frames, CRC included.
inline Bytes read_req(uint8_t slave, uint16_t reg, uint16_t count) {
    Bytes b{slave, 0x03};
    put16(b, reg);
    put16(b, count);
    return with_crc(b);
}
inline Bytes write1(uint8_t slave, uint16_t reg, uint16_t value) {
    Bytes b{slave, 0x06};
    put16(b, reg);
    put16(b, value);
    return with_crc(b);
}
inline Bytes write_n(uint8_t slave, uint16_t reg, const std::vector<uint16_t>& values) {
    Bytes b{slave, 0x10};
    put16(b, reg);
    put16(b, static_cast<uint16_t>(values.size()));
    // Keeps the low byte only, so more than 127 registers wrap.
    b.push_back(static_cast<uint8_t>(2 * values.size()));
    for (uint16_t v : values) put16(b, v);
    return with_crc(b);
}
// One register serves as both read and write start. data should have an even length, because its
// register count is size / 2 rounded down.
inline Bytes vendor(uint8_t slave, uint16_t reg, uint16_t read_count, const Bytes& data) {
    Bytes b{slave, 0x64};
    put16(b, reg);
    put16(b, read_count);
    put16(b, reg);
    put16(b, static_cast<uint16_t>(data.size() / 2));
    b.push_back(static_cast<uint8_t>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    return with_crc(b);
}
// Expected exception reply.
inline Bytes exception(uint8_t slave, uint8_t function, uint8_t code) {
    return with_crc({slave, static_cast<uint8_t>(function | 0x80), code});
}

// How long a reply that is expected may take to start: far more than a drive
// takes, so that a loaded machine (two cores, sanitizers, other suites) cannot
// turn a late reply into a missing one. Tests of silence pass their own wait.
constexpr int kReplyWaitMs = 10000;

// The other processes that hold the terminal at path open (their PIDs and
// names), for the message of a line the test could not own.
inline std::string holders_of(const std::string& path) {
    struct stat want {};
    if (stat(path.c_str(), &want) != 0) return "";
    std::string out;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return "";
    while (dirent* p = readdir(proc)) {
        const std::string pid = p->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
            pid == std::to_string(getpid()))
            continue;
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* d = opendir(fds.c_str());
        if (d == nullptr) continue;
        bool holds = false;
        while (dirent* f = readdir(d)) {
            struct stat st {};
            if (f->d_name[0] != '.' && stat((fds + "/" + f->d_name).c_str(), &st) == 0 &&
                st.st_dev == want.st_dev && st.st_ino == want.st_ino)
                holds = true;
        }
        closedir(d);
        if (!holds) continue;
        char name[64] = {0};
        if (FILE* c = fopen(("/proc/" + pid + "/comm").c_str(), "r")) {
            if (fgets(name, sizeof name, c) == nullptr) name[0] = 0;
            fclose(c);
        }
        name[strcspn(name, "\n")] = 0;
        out += " " + pid + " (" + name + ")";
    }
    closedir(proc);
    return out.empty() ? "" : "held by" + out;
}

// The test's own end of a simulator's line. It takes the terminal for itself
// as a master does (an exclusive flock, which every other master of this
// project respects, and TIOCEXCL): a stale client of another process that
// tries the same terminal number is kept out, and one already in makes the
// line refuse to open (why() names it) rather than share the replies.
class Line {
public:
    explicit Line(const std::string& path) {
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0) {
            why_ = path + ": " + std::strerror(errno);
            return;
        }
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0 || ioctl(fd_, TIOCEXCL) != 0) {
            why_ = path + " is not this test's alone: " + std::strerror(errno) + "; " +
                   holders_of(path);
            close(fd_);
            fd_ = -1;
            return;
        }
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd_, TCSANOW, &t);
        tcflush(fd_, TCIOFLUSH);
    }
    ~Line() {
        if (fd_ >= 0) close(fd_);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    bool is_open() const { return fd_ >= 0; }
    const std::string& why() const { return why_; }  // why it is not open
    int fd() const { return fd_; }

    bool send(const Bytes& b) {
        size_t done = 0;
        while (done < b.size()) {
            ssize_t w = write(fd_, b.data() + done, b.size() - done);
            // The descriptor is non-blocking, so a full queue also ends here, possibly with part
            // of the frame already sent.
            if (w <= 0) return false;
            done += static_cast<size_t>(w);
        }
        return true;
    }

    // Reads until `want` bytes have come, or until `quiet_ms` pass without a byte
    // (or the first byte has not come within first_ms).
    Bytes receive(size_t want, int first_ms = kReplyWaitMs, int quiet_ms = 100) {
        Bytes out;
        uint8_t buf[1024];
        while (out.size() < want) {
            pollfd pf{fd_, POLLIN, 0};
            int r = poll(&pf, 1, out.empty() ? first_ms : quiet_ms);
            if (r <= 0) break;
            ssize_t got = read(fd_, buf, sizeof buf);
            if (got <= 0) break;
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }

    // Whatever arrives within ms.
    Bytes drain(int ms) { return receive(SIZE_MAX, ms, ms); }

    Bytes transact(const Bytes& request, size_t reply_len, int first_ms = kReplyWaitMs) {
        tcflush(fd_, TCIFLUSH);
        if (!send(request)) return {};
        return receive(reply_len, first_ms);
    }

private:
    int fd_ = -1;
    std::string why_;
};

// Polls `pred` until it holds or the deadline passes.
template <typename Pred>
bool eventually(Pred pred, int timeout_ms = 5000) {
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < end) {
        if (pred()) return true;
        usleep(2000);
    }
    // A last look, for a condition that came true during the final sleep.
    return pred();
}

}  // namespace simtest
