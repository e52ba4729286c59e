#include "control_commands.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace zetsim {

namespace {

bool ToNumber(const std::string& text, long min, long max, long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtol(text.c_str(), &end, 0);
  return !text.empty() && *end == 0 && errno == 0 && out >= min && out <= max;
}

}  // namespace

std::string RunControlCommand(Bus& bus, const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  if (w.empty()) return "error: empty command";
  long v = 0;
  if (w[0] == "idle" && w.size() == 2 && ToNumber(w[1], 0, 600000, v)) {
    return bus.wait_idle(static_cast<unsigned>(v)) ? "ok" : "error: the bus is still busy";
  }
  long slave = 0;
  if (w.size() < 2 || !ToNumber(w[1], 0, 255, slave)) return "error: " + w[0] + " needs a slave number";
  Drive* d = bus.drive(static_cast<uint8_t>(slave));
  if (d == nullptr) return "error: no drive " + w[1];
  auto arg = [&](size_t k, long min, long max, long& out) { return k < w.size() && ToNumber(w[k], min, max, out); };

  if (w[0] == "clear" && w.size() == 2) {
    d->clear_faults();
    return "ok";
  }
  if (w[0] == "alarm" && arg(2, 0, 65535, v) && w.size() == 3) {
    d->raise_alarm(static_cast<uint16_t>(v));
    return "ok";
  }
  if (w[0] == "inputs" && arg(2, 0, 0xFFFFFFFFL, v) && w.size() == 3) {
    d->set_inputs(static_cast<uint32_t>(v));
    return "ok";
  }
  if (w[0] != "fault" || w.size() < 3) return "error: unknown command: " + line;

  Faults f = d->faults();
  const std::string& kind = w[2];
  long last = 0;
  if (kind == "silent" && w.size() == 3) {
    f.silent = true;
  } else if (kind == "bad-crc" && w.size() == 3) {
    f.bad_crc = true;
  } else if (kind == "delay" && arg(3, 0, 600000, v) && w.size() == 4) {
    f.delay_ms = static_cast<unsigned>(v);
  } else if (kind == "byte-delay" && arg(3, 0, 600000, v) && w.size() == 4) {
    f.byte_delay_ms = static_cast<unsigned>(v);
  } else if (kind == "wrong-slave" && arg(3, 0, 255, v) && w.size() == 4) {
    f.other_slave = static_cast<int>(v);
  } else if (kind == "wrong-function" && arg(3, 0, 255, v) && w.size() == 4) {
    f.other_function = static_cast<int>(v);
  } else if (kind == "cut" && arg(3, 0, 512, v) && w.size() == 4) {
    f.cut_bytes = static_cast<unsigned>(v);
  } else if (kind == "exception" && arg(3, 0, 65535, v) && arg(4, v, 65535, last) && w.size() <= 6) {
    long code = 2;
    if (w.size() == 6 && !arg(5, 1, 255, code)) return "error: bad exception code: " + w[5];
    f.exception_first = static_cast<uint16_t>(v);
    f.exception_last = static_cast<uint16_t>(last);
    f.exception_code = static_cast<uint8_t>(code);
  } else {
    return "error: bad fault: " + line;
  }
  d->set_faults(f);
  return "ok";
}

}  // namespace zetsim
