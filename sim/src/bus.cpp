// The bus: one pseudo-terminal served by one thread. The thread sleeps in poll()
// until the master writes, frames the bytes by the length each function code
// implies, hands complete frames to the addressed drive and writes the reply back.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "drive_model.h"
#include "request_frame.h"
#include "wire.h"
#include "zetsim/simulator.h"

namespace zetsim {

// ------------------------------------------------------------------ Drive

Drive::Drive(std::mutex& mu, uint8_t slave) : mu_(mu), m_(new detail::DriveModel(slave)) {}
Drive::~Drive() = default;

namespace {
using Lock = std::lock_guard<std::mutex>;
}

uint8_t Drive::address() const {
  Lock l(mu_);
  return m_->address();
}
uint16_t Drive::get_register(uint16_t reg) const {
  Lock l(mu_);
  m_->update(Clock::now());
  return m_->reg(reg);
}
void Drive::set_register(uint16_t reg, uint16_t value) {
  Lock l(mu_);
  m_->update(Clock::now());
  m_->set_reg(reg, value);
}
uint32_t Drive::get_register32(uint16_t reg) const {
  Lock l(mu_);
  m_->update(Clock::now());
  return (static_cast<uint32_t>(m_->reg(reg)) << 16) | m_->reg(static_cast<uint16_t>(reg + 1));
}
void Drive::set_register32(uint16_t reg, uint32_t value) {
  Lock l(mu_);
  m_->update(Clock::now());
  m_->set_reg(reg, static_cast<uint16_t>(value >> 16));
  m_->set_reg(static_cast<uint16_t>(reg + 1), static_cast<uint16_t>(value));
}
std::vector<uint16_t> Drive::get_registers(uint16_t first, size_t count) const {
  Lock l(mu_);
  m_->update(Clock::now());
  std::vector<uint16_t> out;
  for (size_t i = 0; i < count && first + i < 65536; ++i) out.push_back(m_->reg(static_cast<uint16_t>(first + i)));
  return out;
}
void Drive::set_registers(uint16_t first, const std::vector<uint16_t>& values) {
  Lock l(mu_);
  m_->update(Clock::now());
  for (size_t i = 0; i < values.size() && first + i < 65536; ++i)
    m_->set_reg(static_cast<uint16_t>(first + i), values[i]);
}
int32_t Drive::get_parameter(int p) const {
  return static_cast<int32_t>(get_register32(static_cast<uint16_t>(5000 + 2 * (p & 0xFF))));
}
void Drive::set_parameter(int p, int32_t value) {
  set_register32(static_cast<uint16_t>(5000 + 2 * (p & 0xFF)), static_cast<uint32_t>(value));
}
int32_t Drive::get_rom_parameter(int p) const {
  return static_cast<int32_t>(get_register32(static_cast<uint16_t>(5200 + 2 * (p & 0xFF))));
}
void Drive::set_rom_parameter(int p, int32_t value) {
  set_register32(static_cast<uint16_t>(5200 + 2 * (p & 0xFF)), static_cast<uint32_t>(value));
}
std::vector<uint16_t> Drive::get_rom_item(int item) const {
  Lock l(mu_);
  return m_->rom_item(item);
}
void Drive::set_rom_item(int item, const std::vector<uint16_t>& regs) {
  Lock l(mu_);
  m_->set_rom_item(item, regs);
}
std::vector<uint8_t> Drive::read_flash(uint32_t address, size_t count) const {
  Lock l(mu_);
  return m_->read_flash(address, count);
}
void Drive::set_identity(uint8_t d0, uint8_t d1, uint8_t d2) {
  Lock l(mu_);
  m_->set_identity(d0, d1, d2);
}
AxisState Drive::state() const {
  Lock l(mu_);
  m_->update(Clock::now());
  return m_->state();
}
void Drive::set_limits(int32_t negative, int32_t positive) {
  Lock l(mu_);
  m_->update(Clock::now());
  m_->set_limits(negative, positive);
}
void Drive::set_inputs(uint32_t inputs) {
  Lock l(mu_);
  m_->set_inputs(inputs);
}
void Drive::raise_alarm(uint16_t type) {
  Lock l(mu_);
  m_->update(Clock::now());
  m_->raise_alarm(type);
}
void Drive::set_push_contact(bool present, int32_t position) {
  Lock l(mu_);
  m_->set_push_contact(present, position);
}
void Drive::set_default_velocity(uint32_t v) {
  Lock l(mu_);
  m_->set_default_velocity(v);
}
void Drive::set_origin_velocity(uint32_t v) {
  Lock l(mu_);
  m_->set_origin_velocity(v);
}
void Drive::set_lag_ms(unsigned ms) {
  Lock l(mu_);
  m_->set_lag_ms(ms);
}
void Drive::set_reboot_ms(unsigned ms) {
  Lock l(mu_);
  m_->set_reboot_ms(ms);
}
unsigned Drive::trigger_pulses() const {
  Lock l(mu_);
  m_->update(Clock::now());
  return m_->trigger_pulses();
}
bool Drive::rebooting() const {
  Lock l(mu_);
  return !m_->listening(Clock::now());
}
bool Drive::in_boot_rom() const {
  Lock l(mu_);
  return m_->in_boot_rom();
}
unsigned Drive::reboots() const {
  Lock l(mu_);
  return m_->reboots();
}
void Drive::set_faults(const Faults& faults) {
  Lock l(mu_);
  m_->set_faults(faults);
}
Faults Drive::faults() const {
  Lock l(mu_);
  return m_->faults();
}
void Drive::clear_faults() {
  Lock l(mu_);
  m_->set_faults(Faults{});
}

// ------------------------------------------------------------------ Bus

struct Bus::Impl {
  BusOptions options;

  mutable std::mutex mu;  // drives, requests and the flags below
  mutable std::condition_variable cv;
  std::vector<std::unique_ptr<Drive>> drives;
  std::vector<Request> requests;
  unsigned baud = 0;
  bool busy = false;         // a received frame is not yet answered
  bool hangup_req = false;
  bool hung = false;

  std::mutex io_mu;  // writes to and closing of the master side
  int master = -1;
  int slave = -1;    // kept open so the master never sees a hang-up
  int wake_r = -1, wake_w = -1;
  std::string path;
  std::vector<std::string> links;

  size_t strays = 0;  // stray frames written (under mu)

  // An endless babble in progress: the loop writes `frame` at `next`, then every
  // `gap`, until the master writes or `end` passes. Touched by the thread only.
  struct Babble {
    bool on = false;
    std::vector<uint8_t> frame;
    unsigned byte_delay_ms = 0;
    Clock::duration gap{};
    Clock::time_point next, end;
  } babble;

  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> running{false};
  bool alive = false;  // the thread is in its loop (under mu)

  void loop();
  void handle(const uint8_t* frame, size_t n);
  bool wait_until(Clock::time_point deadline);
  bool write_out(const uint8_t* data, size_t n, Clock::time_point give_up);
  bool send_frame(const std::vector<uint8_t>& bytes, unsigned byte_delay_ms, Clock::duration room_wait);
  bool send_stray(const std::vector<uint8_t>& bytes, unsigned byte_delay_ms, Clock::duration room_wait);
  void close_line();
  void drain_wake();
  bool abandon();
  Clock::duration gap() const;
};

size_t detail::frame_length(const std::vector<uint8_t>& b) {
  if (b.size() < 2) return 0;
  switch (b[1]) {
    case 0x03:
    case 0x06:
      return 8;
    case 0x10:
      return b.size() < 7 ? 0 : 9 + 2 * static_cast<size_t>(wire::be16(&b[4]));
    case 0x11:
      return 4;
    case 0x64:
      return b.size() < 11 ? 0 : 13 + 2 * static_cast<size_t>(wire::be16(&b[8]));
    default:
      return SIZE_MAX;
  }
}

namespace {

using detail::frame_length;

void set_cloexec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }
void set_nonblock(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

Bus::Bus(BusOptions options) : p_(new Impl) {
  p_->options = std::move(options);
  p_->baud = p_->options.baud;

  int m = posix_openpt(O_RDWR | O_NOCTTY);
  if (m < 0) throw std::system_error(errno, std::generic_category(), "posix_openpt");
  if (grantpt(m) != 0 || unlockpt(m) != 0) {
    int e = errno;
    close(m);
    throw std::system_error(e, std::generic_category(), "grantpt/unlockpt");
  }
  char name[128] = {0};
#ifdef __linux__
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
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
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
  for (const std::string& l : p_->links) unlink(l.c_str());
}

Drive& Bus::add_drive(uint8_t slave) {
  Lock l(p_->mu);
  for (auto& d : p_->drives)
    if (d->m_->address() == slave) return *d;
  p_->drives.emplace_back(new Drive(p_->mu, slave));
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
    p_->alive = true;
  }
  p_->thread = std::thread([this] {
    try {
      p_->loop();
    } catch (...) {
      // The bus goes quiet; nothing may escape the thread.
    }
    Lock l(p_->mu);
    p_->alive = false;
    p_->busy = false;
    p_->cv.notify_all();
  });
}

void Bus::stop() {
  if (!p_->running) return;
  p_->stop = true;
  ssize_t r = write(p_->wake_w, "s", 1);
  (void)r;
  p_->thread.join();
  p_->running = false;
  std::lock_guard<std::mutex> l(p_->mu);
  p_->busy = false;
  p_->cv.notify_all();
}

bool Bus::running() const { return p_->running; }

std::string Bus::device_path() const { return p_->path; }

bool Bus::link(const std::string& path) {
  // Replace an old link, never a real file.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) unlink(path.c_str());
  if (symlink(p_->path.c_str(), path.c_str()) != 0) return false;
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
    p_->cv.wait(l, [&] { return p_->hung || !p_->alive; });
  }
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
  return p_->write_out(bytes.data(), bytes.size(), Clock::now() + std::chrono::seconds(1));
}

size_t Bus::stray_frames() const {
  Lock l(p_->mu);
  return p_->strays;
}

// ------------------------------------------------------------------ the thread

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
    int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) - 1;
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

void Bus::Impl::handle(const uint8_t* frame, size_t n) {
  Request rec;
  rec.time = Clock::now();
  rec.bytes.assign(frame, frame + n);
  rec.slave = frame[0];
  rec.function = n > 1 ? frame[1] : 0;
  rec.crc_ok = wire::crc_ok(frame, n);
  detail::Served served;
  {
    std::lock_guard<std::mutex> l(mu);
    if (rec.crc_ok) {
      for (auto& d : drives) {
        if (d->m_->address() == frame[0] && d->m_->listening(rec.time)) {
          served = d->m_->serve(frame, n, rec.time);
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
  const auto gap = std::chrono::milliseconds(served.stray_gap_ms);
  if (served.strays == kBabbleForever) {
    // The loop keeps the stream going, so that the next request can end it.
    babble.on = true;
    babble.frame = std::move(served.stray);
    babble.byte_delay_ms = served.byte_delay_ms;
    babble.gap = gap;
    babble.next = Clock::now();
    babble.end = served.babble_ms ? babble.next + std::chrono::milliseconds(served.babble_ms)
                                  : Clock::time_point::max();
    return;
  }
  for (int i = 0; i < served.strays; ++i) {
    if (!send_stray(served.stray, served.byte_delay_ms, std::chrono::seconds(1))) return;
    if (!wait_until(Clock::now() + gap)) return;
  }
  if (served.reply) send_frame(served.bytes, served.byte_delay_ms, std::chrono::seconds(1));
}

void Bus::Impl::loop() {
  std::vector<uint8_t> buf;
  Clock::time_point last_byte = Clock::now();
  uint8_t chunk[4096];
  babble.on = false;
  auto ms_until = [](Clock::time_point t) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count() + 1;
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
  };

  while (!stop) {
    int timeout = -1;
    if (!buf.empty()) timeout = ms_until(last_byte + gap());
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
        buf.clear();
        continue;
      }
    }
    if (nfds == 2 && (pf[1].revents & POLLIN)) {
      ssize_t got = read(master, chunk, sizeof chunk);
      if (got > 0) {
        buf.insert(buf.end(), chunk, chunk + got);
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
    for (;;) {
      size_t len = frame_length(buf);
      if (len == 0 || len == SIZE_MAX || buf.size() < len) break;
      bool good = wire::crc_ok(buf.data(), len);
      handle(buf.data(), len);
      if (master < 0) {
        buf.clear();
        break;
      }
      if (good) {
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len));
      } else {
        buf.clear();  // out of step: wait for the next frame after silence
      }
    }
    // Silence: a frame whose length only its end tells, or garbage.
    if (!buf.empty() && Clock::now() - last_byte >= gap()) {
      if (frame_length(buf) == SIZE_MAX && wire::crc_ok(buf.data(), buf.size()))
        handle(buf.data(), buf.size());
      buf.clear();
    }
    if (babble.on && Clock::now() >= babble.end) babble.on = false;
    if (babble.on && Clock::now() >= babble.next) {
      // Never waits for room: stray frames that nobody reads are lost, as on a line.
      if (!send_stray(babble.frame, babble.byte_delay_ms, Clock::duration::zero())) {
        std::lock_guard<std::mutex> l(io_mu);
        babble.on = master >= 0;  // a full queue drops one frame; a closed line ends it
      }
      babble.next = Clock::now() + babble.gap;
    }
  }
}

}  // namespace zetsim
