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
    stats_.WriteTo(log_);
}

Statistics CModBusCB::StatisticsSnapshot() {
    platform::LockGuard<platform::QueuedMutex> g(commandLock_);
    return stats_;
}

}  // namespace transport
}  // namespace zm
