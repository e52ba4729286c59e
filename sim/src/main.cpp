// zetmotion-sim: a bus of simulated drives on a pseudo-terminal, as a program.
// Prints the device path on the first line of standard output, then serves the
// bus until SIGINT or SIGTERM. With --control it also takes commands on standard
// input (see control_commands.h) and stops when standard input closes, so a
// simulator started by another program ends with it.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <mutex>
#include <thread>

#include "control_commands.h"
#include "zetsim/simulator.h"

namespace {

void usage(FILE* to) {
  std::fprintf(to,
               "usage: zetmotion-sim [options]\n"
               "  --slaves 1,2     slave numbers of the drives (default 1)\n"
               "  --baud B         pace replies at B baud (default: as fast as possible)\n"
               "  --parity P       the drives' parity: none (default), even or odd; requests\n"
               "                   sent at another framing go unanswered\n"
               "  --stop N         the drives' stop bits: 1 (default) or 2\n"
               "  --link PATH      make PATH a symlink to the terminal (removed on exit)\n"
               "  --silent S       drive S never answers\n"
               "  --delay S:MS     drive S waits MS milliseconds before each reply\n"
               "  --bad-crc S      drive S answers with a damaged CRC\n"
               "  --babble S:N[:AS]\n"
               "                   before each reply drive S sends N frames for slave AS\n"
               "                   (default S+1); N forever: a stream until the next\n"
               "                   request, and no reply\n"
               "  --quiet          no request trace on standard error\n"
               "  --control        take commands on standard input (fault S silent, clear S ...),\n"
               "                   one answer line each; stop when standard input closes\n");
}

bool parse_number(const char* text, unsigned long max, unsigned long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtoul(text, &end, 10);
  return end != text && *end == 0 && errno == 0 && out <= max;
}

bool parse_slave(const char* text, uint8_t& out) {
  unsigned long v;
  if (!parse_number(text, 255, v)) return false;
  out = static_cast<uint8_t>(v);
  return true;
}

// "S:N[:AS]" of --babble, N a count or "forever".
bool parse_babble(const std::string& text, uint8_t& slave, zetsim::Faults& f) {
  size_t c1 = text.find(':');
  if (c1 == std::string::npos || !parse_slave(text.substr(0, c1).c_str(), slave)) return false;
  size_t c2 = text.find(':', c1 + 1);
  std::string n = text.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
  unsigned long v;
  if (n == "forever") {
    f.babble = zetsim::kBabbleForever;
  } else if (parse_number(n.c_str(), 1000000, v) && v > 0) {
    f.babble = static_cast<int>(v);
  } else {
    return false;
  }
  uint8_t as;
  if (c2 != std::string::npos) {
    if (!parse_slave(text.c_str() + c2 + 1, as)) return false;
    f.babble_slave = as;
  }
  return true;
}

std::string hex(const std::vector<uint8_t>& bytes) {
  std::string s;
  char b[4];
  for (uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02X ", v);
    s += b;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// Guards the bus against a control command while the program stops: once
// stopping is set (under the lock) the reading thread leaves the bus alone. Both
// have static storage because that thread may outlive main.
std::mutex control_mu;
bool stopping = false;

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint8_t> slaves;
  unsigned long baud = 0;
  std::string link;
  bool quiet = false;
  char parity = 'N';
  unsigned stop_bits = 1;
  bool control = false;
  std::vector<uint8_t> silent, bad_crc;
  std::vector<std::pair<uint8_t, unsigned>> delays;
  std::vector<std::pair<uint8_t, zetsim::Faults>> babbles;

  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "zetmotion-sim: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    auto bad = [&](const char* v) {
      std::fprintf(stderr, "zetmotion-sim: bad value for %s: %s\n", a.c_str(), v);
      std::exit(2);
    };
    uint8_t s;
    if (a == "--slaves") {
      std::string list = value();
      size_t pos = 0;
      while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        std::string item = list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!parse_slave(item.c_str(), s)) bad(list.c_str());
        slaves.push_back(s);
        if (comma == std::string::npos) break;
        pos = comma + 1;
      }
    } else if (a == "--baud") {
      const char* v = value();
      if (!parse_number(v, 100000000, baud)) bad(v);
    } else if (a == "--parity") {
      const std::string v = value();
      if (v == "none") parity = 'N';
      else if (v == "even") parity = 'E';
      else if (v == "odd") parity = 'O';
      else bad(v.c_str());
    } else if (a == "--stop") {
      const std::string v = value();
      if (v != "1" && v != "2") bad(v.c_str());
      stop_bits = v == "2" ? 2 : 1;
    } else if (a == "--link") {
      link = value();
    } else if (a == "--silent") {
      const char* v = value();
      if (!parse_slave(v, s)) bad(v);
      silent.push_back(s);
    } else if (a == "--bad-crc") {
      const char* v = value();
      if (!parse_slave(v, s)) bad(v);
      bad_crc.push_back(s);
    } else if (a == "--delay") {
      std::string v = value();
      size_t colon = v.find(':');
      unsigned long ms;
      if (colon == std::string::npos || !parse_slave(v.substr(0, colon).c_str(), s) ||
          !parse_number(v.c_str() + colon + 1, 600000, ms))
        bad(v.c_str());
      delays.emplace_back(s, static_cast<unsigned>(ms));
    } else if (a == "--babble") {
      const char* v = value();
      zetsim::Faults f;
      if (!parse_babble(v, s, f)) bad(v);
      babbles.emplace_back(s, f);
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--control") {
      control = true;
    } else if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "zetmotion-sim: unknown option %s\n", a.c_str());
      usage(stderr);
      return 2;
    }
  }
  if (slaves.empty()) slaves.push_back(1);

  // The bus thread inherits this mask, so only sigwait() below sees the signals.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  sigaddset(&sigs, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  zetsim::BusOptions options;
  options.baud = static_cast<unsigned>(baud);
  options.parity = parity;
  options.stop_bits = stop_bits;
  if (!quiet) {
    options.trace = [](const zetsim::Request& r) {
      std::fprintf(stderr, "<- %s%s\n", hex(r.bytes).c_str(), r.crc_ok ? "" : "  (bad CRC)");
      if (!r.reply.empty()) std::fprintf(stderr, "-> %s\n", hex(r.reply).c_str());
    };
  }
  try {
    zetsim::Bus bus(options);
    for (uint8_t s : slaves) bus.add_drive(s);
    auto fault = [&](uint8_t s, auto change) {
      zetsim::Drive* d = bus.drive(s);
      if (!d) {
        std::fprintf(stderr, "zetmotion-sim: no drive %u for a fault\n", s);
        std::exit(2);
      }
      zetsim::Faults f = d->faults();
      change(f);
      d->set_faults(f);
    };
    for (uint8_t s : silent) fault(s, [](zetsim::Faults& f) { f.silent = true; });
    for (uint8_t s : bad_crc) fault(s, [](zetsim::Faults& f) { f.bad_crc = true; });
    for (auto& [s, ms] : delays) fault(s, [ms = ms](zetsim::Faults& f) { f.delay_ms = ms; });
    for (auto& [s, b] : babbles) fault(s, [b = b](zetsim::Faults& f) {
      f.babble = b.babble;
      f.babble_slave = b.babble_slave;
    });
    if (!link.empty() && !bus.link(link)) {
      std::fprintf(stderr, "zetmotion-sim: cannot link %s: %s\n", link.c_str(), std::strerror(errno));
      return 1;
    }
    bus.start();
    std::printf("%s\n", bus.device_path().c_str());
    std::fflush(stdout);
    if (control) {
      // Detached: at a signal the process ends while this thread may still be
      // blocked reading.
      std::thread([&bus] {
        char line[256];
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
          line[std::strcspn(line, "\r\n")] = 0;
          std::lock_guard<std::mutex> hold(control_mu);
          if (stopping) return;
          std::printf("%s\n", zetsim::RunControlCommand(bus, line).c_str());
          std::fflush(stdout);
        }
        kill(getpid(), SIGTERM);
      }).detach();
    }
    int sig = 0;
    sigwait(&sigs, &sig);
    {
      std::lock_guard<std::mutex> hold(control_mu);
      stopping = true;  // no control command touches the bus from here on
    }
    bus.stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zetmotion-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
