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
        platform::LockGuard<platform::QueuedMutex> g(commandLock_);
        ClosePort();
    }
}

std::int32_t CModBusCB::OpenChannel() {
    platform::LockGuard<platform::QueuedMutex> g(commandLock_);
    ClosePort();
    const platform::OpenResult r = channel_.Open(port_, baud_);
    if (!channel_.IsOpen()) {
        log_.ErrorLineFlushed(OpenStepLine(r.failedStep), port_, static_cast<int>(r.error));
        return 0;
    }
    log_.Line("OpenPort(P%d) Port opened", port_);
    return 1;
}

// Forgotten handles are released too, so the device is free for others.
void CModBusCB::GiveUp() { channel_.Close(); }

void CModBusCB::ClosePort() {
    if (!channel_.Close()) return;
    log_.LineFlushed("ClosePort(P%d) Port closed", port_);
    log_.LineFlushed("Comm=%u%s(E%u%s F%u%s)", stats_.commands, Mark32(stats_.commands),
                     static_cast<unsigned>(stats_.errors), Mark16(stats_.errors),
                     static_cast<unsigned>(stats_.failures), Mark16(stats_.failures));
    for (int s = 0; s < kSlaveSlots; ++s) {
        if (stats_.slaveCommands[s] == 0) continue;
        log_.LineFlushed("S%d Comm=%u%s(E%u%s F%u%s)", s, stats_.slaveCommands[s],
                         Mark32(stats_.slaveCommands[s]),
                         static_cast<unsigned>(stats_.slaveErrors[s]), Mark16(stats_.slaveErrors[s]),
                         static_cast<unsigned>(stats_.slaveFailures[s]),
                         Mark16(stats_.slaveFailures[s]));
    }
}

CModBusCB::Statistics CModBusCB::StatisticsSnapshot() {
    platform::LockGuard<platform::QueuedMutex> g(commandLock_);
    return stats_;
}

}  // namespace transport
}  // namespace zm
