// The bus's public side: the pseudo-terminal it creates, its drives, starting and
// stopping its thread, and what tests ask of it.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "bus_impl.h"
#include "drive_model.h"

namespace zetsim {

namespace {

using Lock = std::lock_guard<std::mutex>;

void set_cloexec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }
void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Where the symlink `path` leads; empty when it is no symlink.
std::string link_target(const std::string& path) {
    char target[4096];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

}  // namespace

Bus::Bus(BusOptions options) : p_(new Impl) {
    // The argument is moved from here, so the baud rate and framing are read from p_->options from
    // now on.
    p_->options = std::move(options);
    p_->baud = p_->options.baud;

    int m = posix_openpt(O_RDWR | O_NOCTTY);
    if (m < 0) throw std::system_error(errno, std::generic_category(), "posix_openpt");
    if (grantpt(m) != 0 || unlockpt(m) != 0) {
        // errno is saved first because close() may overwrite it before the exception is built; the
        // later failure paths do the same.
        int e = errno;
        close(m);
        throw std::system_error(e, std::generic_category(), "grantpt/unlockpt");
    }
    char name[128] = {0};
#ifdef __linux__
    // A failed lookup leaves the name empty, which skips open() below and ends in the same throw
    // as a failed open.
    if (ptsname_r(m, name, sizeof name) != 0) name[0] = 0;
#else
    if (const char* n = ptsname(m)) std::strncpy(name, n, sizeof name - 1);
#endif
    int s = name[0] ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (s < 0) {
        int e = errno;
        close(m);
        throw std::system_error(e, std::generic_category(), "open pty slave");
    }
    // Raw from the start: no echo, no line editing, no output processing, whatever the
    // master does before it sets its own modes.
    termios t{};
    if (tcgetattr(s, &t) == 0) {
        // cfmakeraw clears PARENB and selects eight data bits, so it has to run before the framing
        // is applied. 'E' then sets PARENB alone, 'O' adds PARODD.
        cfmakeraw(&t);
        t.c_cflag |= CLOCAL | CREAD;
        // The drives' framing, until a master sets its own.
        if (p_->options.parity != 'N')
            t.c_cflag |= PARENB | (p_->options.parity == 'O' ? PARODD : 0);
        if (p_->options.stop_bits == 2) t.c_cflag |= CSTOPB;
        tcsetattr(s, TCSANOW, &t);
    }
    set_cloexec(m);
    set_nonblock(m);
    int pipefd[2];
    if (pipe(pipefd) != 0) {
        int e = errno;
        close(m);
        close(s);
        throw std::system_error(e, std::generic_category(), "pipe");
    }
    // Non-blocking, so that a full pipe cannot block stop(), or hang_up() while it holds mu; the
    // bytes already in the pipe still wake the reader.
    for (int fd : pipefd) set_cloexec(fd), set_nonblock(fd);
    p_->master = m;
    p_->slave = s;
    p_->wake_r = pipefd[0];
    p_->wake_w = pipefd[1];
    p_->path = name;
}

Bus::~Bus() {
    stop();
    p_->close_line();
    close(p_->wake_r);
    close(p_->wake_w);
    // Only a link that still leads to this bus's terminal: another simulator may
    // have taken the path over since (after this one's terminal went away).
    for (const std::string& l : p_->links)
        if (link_target(l) == p_->path) unlink(l.c_str());
}

// The lookup goes by the present number: after drive 1 is renumbered to 5, add_drive(1) creates a
// second drive. Each Drive is held by pointer, so returned references survive growth of the
// vector.
Drive& Bus::add_drive(uint8_t slave) {
    Lock l(p_->mu);
    for (auto& d : p_->drives)
        if (d->m_->address() == slave) return *d;
    p_->drives.emplace_back(new Drive(p_->mu, slave, p_->options.motion_clock));
    return *p_->drives.back();
}

Drive* Bus::drive(uint8_t slave) {
    Lock l(p_->mu);
    for (auto& d : p_->drives)
        if (d->m_->address() == slave) return d.get();
    return nullptr;
}

void Bus::start() {
    if (p_->running) return;
    p_->stop = false;
    p_->running = true;
    {
        Lock l(p_->mu);
        // Set before the thread exists, so a hang_up() straight after start() hands the closing to
        // the thread instead of doing it alongside.
        p_->alive = true;
    }
    p_->thread = std::thread([this] {
        try {
            p_->loop();
        } catch (...) {
            // The bus goes quiet; nothing may escape the thread.
        }
        // Reached after an exception too, so waiters in hang_up() and wait_idle() are released
        // however the loop ends.
        Lock l(p_->mu);
        p_->alive = false;
        p_->busy = false;
        p_->cv.notify_all();
    });
}

void Bus::stop() {
    if (!p_->running) return;
    // The flag is set before the wake byte, so a thread woken by it already sees the request.
    p_->stop = true;
    ssize_t r = write(p_->wake_w, "s", 1);
    (void)r;
    // Joined without holding mu, because the thread takes mu as its last step and would otherwise
    // deadlock.
    p_->thread.join();
    p_->running = false;
    std::lock_guard<std::mutex> l(p_->mu);
    p_->busy = false;
    p_->cv.notify_all();
}

bool Bus::running() const { return p_->running; }

std::string Bus::device_path() const { return p_->path; }

bool Bus::link(const std::string& path, std::string* why) {
    auto fail = [&](int e, const std::string& text) {
        if (why) *why = text;
        errno = e;
        return false;
    };
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode))
            return fail(EEXIST, "it exists and is not a link; choose another path");
        // A link to a terminal that is still there belongs to a bus that runs (a
        // pseudo-terminal's device goes with the program that made it): taking it
        // over would cut that bus off from everyone who uses the path.
        const std::string target = link_target(path);
        struct stat dev;
        if (target != p_->path && stat(path.c_str(), &dev) == 0 && S_ISCHR(dev.st_mode))
            return fail(EBUSY, "it leads to " + target +
                                   ", a terminal in use (another simulator's?): stop that one, "
                                   "remove the link or choose another path");
        unlink(path.c_str());  // left behind by a bus that is gone
    }
    if (symlink(p_->path.c_str(), path.c_str()) != 0) {
        const int e = errno;
        return fail(e, std::string(std::strerror(e)));
    }
    p_->links.push_back(path);
    return true;
}

void Bus::set_baud(unsigned baud) {
    Lock l(p_->mu);
    p_->baud = baud;
}

std::vector<Request> Bus::requests() const {
    Lock l(p_->mu);
    return p_->requests;
}

void Bus::clear_requests() {
    Lock l(p_->mu);
    p_->requests.clear();
}

bool Bus::wait_for_requests(size_t n, unsigned timeout_ms) const {
    std::unique_lock<std::mutex> l(p_->mu);
    return p_->cv.wait_for(l, std::chrono::milliseconds(timeout_ms),
                           [&] { return p_->requests.size() >= n; });
}

// Needs two quiet passes in a row, and pending bytes reset the count. With a timeout of 0 the
// first pass reaches only 1, so the result is false even on a quiet line.
bool Bus::wait_idle(unsigned timeout_ms) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int quiet = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> l(p_->mu);
            if (!p_->cv.wait_until(l, deadline, [&] { return !p_->busy; })) return false;
        }
        // Bytes the master has just written may not have woken the thread yet: idle
        // means nothing readable on the line twice, a millisecond apart.
        bool pending = false;
        {
            std::lock_guard<std::mutex> l(p_->io_mu);
            pollfd pf{p_->master, POLLIN, 0};
            // A negative master has nothing to poll and counts as quiet.
            pending = p_->master >= 0 && poll(&pf, 1, 0) > 0;
        }
        quiet = pending ? 0 : quiet + 1;
        if (quiet >= 2) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Bus::hang_up() {
    std::unique_lock<std::mutex> l(p_->mu);
    if (p_->alive) {
        p_->hangup_req = true;
        ssize_t r = write(p_->wake_w, "h", 1);
        (void)r;
        // Waiting releases mu, which the thread needs to report back. The alive test ends the wait
        // if the thread finishes without serving the request.
        p_->cv.wait(l, [&] { return p_->hung || !p_->alive; });
    }
    // With no live thread, the caller closes the line itself; a repeated call finds hung set and
    // does nothing.
    if (!p_->hung) {
        p_->close_line();
        p_->hung = true;
    }
}

bool Bus::hung_up() const {
    Lock l(p_->mu);
    return p_->hung;
}

bool Bus::inject(const std::vector<uint8_t>& bytes) {
    // Runs on the caller's thread without taking mu, with a deadline one second ahead.
    return p_->write_out(bytes.data(), bytes.size(), Clock::now() + std::chrono::seconds(1));
}

size_t Bus::stray_frames() const {
    Lock l(p_->mu);
    return p_->strays;
}

}  // namespace zetsim
