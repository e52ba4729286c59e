// Opening and closing a port's serial channel, and the statistics written at
// closing.
#include <cstring>

#include "transport/modbus_cb.h"

namespace zm {
namespace transport {

namespace {

const char* OpenStepLine(platform::OpenStep step) {
    switch (step) {
    case platform::OpenStep::CreateFile: return "OpenPort(P%d) CreatFile failed. (Last Error %d)";
    case platform::OpenStep::SetCommMask: return "OpenPort(P%d) SetCommMask failed. (Last Error %d)";
    case platform::OpenStep::SetupComm: return "OpenPort(P%d) SetupComm failed. (Last Error %d)";
    case platform::OpenStep::PurgeComm: return "OpenPort(P%d) PurgeComm failed. (Last Error %d)";
    case platform::OpenStep::SetCommTimeouts:
        return "OpenPort(P%d) SetCommTimeouts failed. (Last Error %d)";
    case platform::OpenStep::SetCommState: return "OpenPort(P%d) SetCommState failed. (Last Error %d)";
    case platform::OpenStep::None: break;
    }
    return "OpenPort(P%d) CreatFile failed. (Last Error %d)";
}

const char* Mark32(std::uint32_t v) { return v == 0xFFFFFFFFu ? "+" : ""; }
const char* Mark16(std::uint16_t v) { return v == 0xFFFFu ? "+" : ""; }

}  // namespace

CModBusCB::CModBusCB(std::uint8_t port, std::uint32_t baud) : port_(port), baud_(baud) {}

CModBusCB::~CModBusCB() {
    if (IsChannelOpen()) {
        platform::LockGuard<platform::Mutex> g(commandLock_);
        ClosePort();
    }
}

platform::SerialHandle CModBusCB::Handle() const {
    platform::SerialHandle h;
    h.value = handle_.load(std::memory_order_acquire);
    return h;
}

std::int32_t CModBusCB::OpenChannel() {
    if (IsChannelOpen()) {
        platform::LockGuard<platform::Mutex> g(commandLock_);
        ClosePort();
    }
    channelOpen_.store(0, std::memory_order_release);
    platform::OpenResult r = platform::serial_open(port_, baud_);
    if (r.failedStep != platform::OpenStep::None || !r.handle.valid()) {
        // The seam closes whatever it opened on a failure: a port that counts
        // as closed holds no device.
        log_.WriteLine(1, 1, OpenStepLine(r.failedStep), port_, static_cast<int>(r.error));
        return 0;
    }
    handle_.store(r.handle.value, std::memory_order_release);
    channelOpen_.store(1, std::memory_order_release);
    log_.WriteLine(0, 0, "OpenPort(P%d) Port opened", port_);
    return 1;
}

void CModBusCB::GiveUp() {
    channelOpen_.store(0, std::memory_order_release);
    platform::SerialHandle h = Handle();
    handle_.store(-1, std::memory_order_release);
    // Forgotten handles are released too, so the device is free for others.
    if (h.valid()) platform::serial_close(h);
}

void CModBusCB::ClosePort() {
    if (!IsChannelOpen()) return;
    channelOpen_.store(0, std::memory_order_release);
    platform::SerialHandle h = Handle();
    handle_.store(-1, std::memory_order_release);
    if (h.valid()) platform::serial_close(h);
    log_.WriteLine(0, 1, "ClosePort(P%d) Port closed", port_);
    log_.WriteLine(0, 1, "Comm=%u%s(E%u%s F%u%s)", stats_.commands, Mark32(stats_.commands),
                   static_cast<unsigned>(stats_.errors), Mark16(stats_.errors),
                   static_cast<unsigned>(stats_.failures), Mark16(stats_.failures));
    for (int s = 0; s < kSlaveSlots; ++s) {
        if (stats_.slaveCommands[s] == 0) continue;
        log_.WriteLine(0, 1, "S%d Comm=%u%s(E%u%s F%u%s)", s, stats_.slaveCommands[s],
                       Mark32(stats_.slaveCommands[s]),
                       static_cast<unsigned>(stats_.slaveErrors[s]), Mark16(stats_.slaveErrors[s]),
                       static_cast<unsigned>(stats_.slaveFailures[s]),
                       Mark16(stats_.slaveFailures[s]));
    }
}

CModBusCB::Statistics CModBusCB::StatisticsSnapshot() {
    platform::LockGuard<platform::Mutex> g(commandLock_);
    return stats_;
}

}  // namespace transport
}  // namespace zm
