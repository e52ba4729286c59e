// The bus thread: it sleeps in poll() until the master writes, frames the bytes,
// hands complete frames to the addressed drive and writes the reply back, paced
// when the line has a baud rate, with stray frames first when the drive babbles.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "bus_impl.h"
#include "zetsim/replay.h"
#include "drive_model.h"
#include "request_framer.h"
#include "wire.h"

namespace zetsim {

namespace {

// A pseudo-terminal carries bytes whatever its settings say; the settings the
// master gave the terminal stand for the framing it sends at.
bool framing_matches(int slave, const BusOptions& options) {
    termios t{};
    if (slave < 0 || tcgetattr(slave, &t) != 0) return true;
    const char parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? 'O' : 'E') : 'N';
    const unsigned stop = (t.c_cflag & CSTOPB) ? 2 : 1;
    return parity == options.parity && stop == options.stop_bits;
}

}  // namespace

void Bus::Impl::close_line() {
    std::lock_guard<std::mutex> l(io_mu);
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
    master = slave = -1;
}

void Bus::Impl::drain_wake() {
    char buf[64];
    while (read(wake_r, buf, sizeof buf) > 0) {
    }
}

// Handles a hang-up request; true when the current work is to be dropped.
bool Bus::Impl::abandon() {
    drain_wake();
    if (stop) return true;
    std::lock_guard<std::mutex> l(mu);
    if (hangup_req && !hung) {
        close_line();
        hung = true;
        cv.notify_all();
    }
    return hung;
}

Clock::duration Bus::Impl::gap() const {
    if (options.frame_gap_ms) return std::chrono::milliseconds(options.frame_gap_ms);
    unsigned b;
    {
        std::lock_guard<std::mutex> l(mu);
        b = baud;
    }
    // 3.5 characters of 11 bits at the line's rate, never under 3 ms: the master
    // writes a frame in one go, so only a stalled writer can split one.
    auto chars = b ? std::chrono::microseconds(38500000ull / b) : std::chrono::microseconds(0);
    return std::max<Clock::duration>(chars, std::chrono::milliseconds(3));
}

bool Bus::Impl::wait_until(Clock::time_point deadline) {
    for (;;) {
        auto now = Clock::now();
        if (now >= deadline) return true;
        auto left = deadline - now;
        if (left < std::chrono::milliseconds(2)) {
            std::this_thread::sleep_for(left);
            return true;
        }
        pollfd pf{wake_r, POLLIN, 0};
        int ms =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) -
            1;
        if (poll(&pf, 1, ms) > 0 && abandon()) return false;
    }
}

bool Bus::Impl::write_out(const uint8_t* data, size_t n, Clock::time_point give_up) {
    std::lock_guard<std::mutex> l(io_mu);
    while (n > 0) {
        if (master < 0) return false;
        ssize_t w = write(master, data, n);
        if (w > 0) {
            data += w;
            n -= static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
        // The terminal's input queue is full (nobody reads it): wait a little for room.
        if (Clock::now() >= give_up) return false;
        pollfd pf{master, POLLOUT, 0};
        poll(&pf, 1, 5);
    }
    return true;
}

// Writes one frame: in one go, or byte by byte on the line's schedule when paced.
// False when the work was dropped (stop, hang-up) or the line failed.
bool Bus::Impl::send_frame(const std::vector<uint8_t>& bytes, unsigned byte_delay_ms,
                           Clock::duration room_wait) {
    unsigned line_baud;
    {
        std::lock_guard<std::mutex> l(mu);
        line_baud = baud;
    }
    if (line_baud == 0 && byte_delay_ms == 0)
        return write_out(bytes.data(), bytes.size(), Clock::now() + room_wait);
    // Each byte is on the line after its 10 bits.
    auto byte_time = line_baud ? std::chrono::nanoseconds(10000000000ull / line_baud)
                               : std::chrono::nanoseconds(0);
    auto due = Clock::now();
    for (size_t i = 0; i < bytes.size(); ++i) {
        due += byte_time;
        if (i > 0) due += std::chrono::milliseconds(byte_delay_ms);
        if (!wait_until(due)) return false;
        if (!write_out(&bytes[i], 1, Clock::now() + room_wait)) return false;
    }
    return true;
}

bool Bus::Impl::send_stray(const std::vector<uint8_t>& bytes, unsigned byte_delay_ms,
                           Clock::duration room_wait) {
    bool sent = send_frame(bytes, byte_delay_ms, room_wait);
    std::lock_guard<std::mutex> l(mu);
    if (sent) ++strays;
    return sent;
}

// A replay's answer: its frames in order, a stray frame's gap apart.
void Bus::Impl::replay(Request& rec) {
    std::vector<std::vector<uint8_t>> frames;
    if (rec.crc_ok) frames = options.replay->answer(rec.bytes.data(), rec.bytes.size()).frames;
    {
        std::lock_guard<std::mutex> l(mu);
        if (!frames.empty()) rec.reply = frames.back();
        busy = !frames.empty();
        requests.push_back(rec);
        cv.notify_all();
    }
    if (options.trace) options.trace(rec);
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i > 0 && !wait_until(Clock::now() + std::chrono::milliseconds(2))) return;
        if (!send_frame(frames[i], 0, std::chrono::seconds(1))) return;
    }
}

void Bus::Impl::handle(const uint8_t* frame, size_t n) {
    Request rec;
    rec.time = Clock::now();
    rec.bytes.assign(frame, frame + n);
    rec.slave = frame[0];
    rec.function = n > 1 ? frame[1] : 0;
    rec.crc_ok = wire::crc_ok(frame, n);
    if (options.replay) return replay(rec);
    detail::Served served;
    {
        std::lock_guard<std::mutex> l(mu);
        if (rec.crc_ok) {
            for (auto& d : drives) {
                if (d->m_->address() == frame[0] && d->m_->listening(rec.time)) {
                    served = d->m_->serve(frame, n, rec.time, d->motion_now());
                    break;
                }
            }
        }
        if (served.reply) rec.reply = served.bytes;
        busy = served.reply || served.strays != 0;
        requests.push_back(rec);
        cv.notify_all();
    }
    if (options.trace) options.trace(rec);
    if (!served.reply && served.strays == 0) return;

    auto start = Clock::now() + std::chrono::milliseconds(served.delay_ms);
    if (served.delay_ms && !wait_until(start)) return;
    if (served.strays == kBabbleForever) {
        babble_on(std::move(served.stray), served.byte_delay_ms, served.stray_gap_ms,
                  served.babble_ms);
        return;
    }
    for (int i = 0; i < served.strays; ++i) {
        if (!send_stray(served.stray, served.byte_delay_ms, std::chrono::seconds(1))) return;
        if (!wait_until(Clock::now() + std::chrono::milliseconds(served.stray_gap_ms))) return;
    }
    if (served.reply) send_frame(served.bytes, served.byte_delay_ms, std::chrono::seconds(1));
}

// An endless babble runs in the loop, so that the master's next bytes can end it.
void Bus::Impl::babble_on(std::vector<uint8_t> frame, unsigned byte_delay_ms, unsigned gap_ms,
                          unsigned for_ms) {
    babble.on = true;
    babble.frame = std::move(frame);
    babble.byte_delay_ms = byte_delay_ms;
    babble.gap = std::chrono::milliseconds(gap_ms);
    babble.next = Clock::now();
    babble.end =
        for_ms ? babble.next + std::chrono::milliseconds(for_ms) : Clock::time_point::max();
}

void Bus::Impl::babble_step() {
    if (!babble.on) return;
    auto now = Clock::now();
    if (now >= babble.end) {
        babble.on = false;
        return;
    }
    if (now < babble.next) return;
    // Never waits for room: stray frames that nobody reads are lost, as on a line.
    auto gap = babble.gap;
    if (!send_stray(babble.frame, babble.byte_delay_ms, Clock::duration::zero())) {
        std::lock_guard<std::mutex> l(io_mu);
        babble.on = master >= 0;  // a full queue loses one frame; a closed line ends it
        gap = std::max<Clock::duration>(
            gap, std::chrono::milliseconds(1));  // no spinning on a full queue
    }
    babble.next = Clock::now() + gap;
}

void Bus::Impl::loop() {
    detail::RequestFramer framer;
    Clock::time_point last_byte = Clock::now();
    uint8_t chunk[4096];
    babble.on = false;
    auto ms_until = [](Clock::time_point t) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count() + 1;
        return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    };

    while (!stop) {
        int timeout = -1;
        if (!framer.empty()) timeout = ms_until(last_byte + gap());
        if (babble.on) {
            int next = babble.next <= Clock::now() ? 0 : ms_until(babble.next);
            timeout = timeout < 0 ? next : std::min(timeout, next);
        }
        {
            std::lock_guard<std::mutex> l(mu);
            busy = false;
            cv.notify_all();
        }
        pollfd pf[2] = {{wake_r, POLLIN, 0}, {master, POLLIN, 0}};
        int nfds = master >= 0 ? 2 : 1;
        int r = poll(pf, static_cast<nfds_t>(nfds), timeout);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (pf[0].revents) {
            abandon();
            if (stop) return;
            if (master < 0) {
                framer.clear();
                continue;
            }
        }
        if (nfds == 2 && (pf[1].revents & POLLIN)) {
            ssize_t got = read(master, chunk, sizeof chunk);
            if (got > 0 && !framing_matches(slave, options)) {
                last_byte = Clock::now();
            } else if (got > 0) {
                framer.add(chunk, static_cast<size_t>(got));
                last_byte = Clock::now();
                babble.on = false;  // the master speaks: the stream of stray frames ends
                std::lock_guard<std::mutex> l(mu);
                busy = true;
            }
        } else if (nfds == 2 && (pf[1].revents & (POLLHUP | POLLERR))) {
            // Not expected while our own slave-side descriptor is open; avoid spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

        // Complete frames, by their length.
        for (size_t len; (len = framer.complete()) != 0;) {
            handle(framer.data(), len);
            if (master < 0) {
                framer.clear();
                break;
            }
            framer.drop(len);
        }
        // Silence: a frame whose length only its end tells, or garbage.
        if (!framer.empty() && Clock::now() - last_byte >= gap()) {
            if (size_t len = framer.at_silence()) handle(framer.data(), len);
            framer.clear();
        }
        babble_step();
    }
}

}  // namespace zetsim
