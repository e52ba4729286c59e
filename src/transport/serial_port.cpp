// Opening and closing a port's channel, and the statistics written at closing.
#include <cstring>

#include "transport/modbus_cb.h"

namespace zm {
namespace transport {

namespace {

// Each text takes two %d values, the port and then the error number, so callers must pass both in
// that order. Resolve and Connect have lines of their own in LogOpenFailure and here share the
// fallback with None.
const char* OpenStepLine(platform::OpenStep step) {
    switch (step) {
    case platform::OpenStep::CreateFile: return "OpenPort(P%d) CreatFile failed. (Last Error %d)";
    case platform::OpenStep::SetCommMask:
        return "OpenPort(P%d) SetCommMask failed. (Last Error %d)";
    case platform::OpenStep::SetupComm: return "OpenPort(P%d) SetupComm failed. (Last Error %d)";
    case platform::OpenStep::PurgeComm: return "OpenPort(P%d) PurgeComm failed. (Last Error %d)";
    case platform::OpenStep::SetCommTimeouts:
        return "OpenPort(P%d) SetCommTimeouts failed. (Last Error %d)";
    case platform::OpenStep::SetCommState:
        return "OpenPort(P%d) SetCommState failed. (Last Error %d)";
    case platform::OpenStep::Resolve:
    case platform::OpenStep::Connect:
    case platform::OpenStep::None: break;
    }
    return "OpenPort(P%d) CreatFile failed. (Last Error %d)";
}

}  // namespace

CModBusCB::CModBusCB(std::uint8_t port, std::uint32_t baud) : port_(port), baud_(baud) {}

// Taking the lock lets a command that holds it finish before the channel goes. The guard ends with
// the if block, before the members are destroyed.
CModBusCB::~CModBusCB() {
    if (IsChannelOpen()) {
        platform::LockGuard<platform::QueuedMutex> g(commandLock_);
        ClosePort();
    }
}

// Answers 1 when the channel is open, else 0 with the cause logged. A channel that is still open
// is closed first, so opening twice starts afresh and may write the closing lines in between.
std::int32_t CModBusCB::OpenChannel() {
    platform::LockGuard<platform::QueuedMutex> g(commandLock_);
    ClosePort();

    // Where the line is: a mapping that cannot be used opens nothing else.
    const platform::AddressLookup lookup = platform::port_address(port_, addressText_, kAddressCap);
    if (lookup.source == platform::AddressSource::Refused) {
        log_.ErrorLineFlushed("OpenPort(P%d) %s", port_, lookup.reason);
        return 0;
    }
    if (lookup.source == platform::AddressSource::None) {
        // No system call has failed at this point, so a fixed 2 fills the error field of the line.
        log_.ErrorLineFlushed(OpenStepLine(platform::OpenStep::CreateFile), port_, 2);
        return 0;
    }
    if (const char* cause = ParsePortAddress(addressText_, &address_)) {
        // An address with a control character is not echoed, which keeps that character out of the
        // log. The test compares the full text of the cause, so it must stay identical to the one
        // ParsePortAddress returns.
        if (std::strcmp(cause, "control character in address") == 0) {
            log_.ErrorLineFlushed("OpenPort(P%d) Bad address: %s", port_, cause);
        } else {
            log_.ErrorLineFlushed("OpenPort(P%d) Bad address \"%s\": %s", port_, addressText_,
                                  cause);
        }
        return 0;
    }

    const Channel::OpenOutcome r = channel_.Open(port_, address_, baud_);
    // Success is judged by the channel itself; the outcome only serves to explain a failure.
    if (!channel_.IsOpen()) {
        LogOpenFailure(r);
        return 0;
    }
    // A serial port's line stays as it always was; a network line names where
    // it goes.
    if (address_.kind == LineKind::Serial) {
        log_.Line("OpenPort(P%d) Port opened", port_);
    } else {
        log_.Line("OpenPort(P%d) Port opened (%s)", port_, addressText_);
    }
    return 1;
}

// Also used by ReadyStream when a reconnection fails. It reads the target from address_, which
// must therefore be parsed before the open is tried.
void CModBusCB::LogOpenFailure(const Channel::OpenOutcome& r) {
    char text[128];
    switch (r.result.failedStep) {
    case platform::OpenStep::Resolve:
        platform::open_error_text(r.result.failedStep, r.result.error, text, sizeof text);
        log_.ErrorLineFlushed("OpenPort(P%d) Cannot resolve host %s: %s (Last Error %d)", port_,
                              address_.target, text, static_cast<int>(r.result.error));
        break;
    case platform::OpenStep::Connect:
        platform::open_error_text(r.result.failedStep, r.result.error, text, sizeof text);
        log_.ErrorLineFlushed("OpenPort(P%d) Connect to %s port %u failed: %s (Last Error %d)",
                              port_, address_.target, static_cast<unsigned>(address_.tcpPort), text,
                              static_cast<int>(r.result.error));
        break;
    default:
        // A set negotiation text means that the RFC 2217 opening gave the cause, so that text is
        // logged in place of a system error number.
        if (r.negotiation != nullptr) {
            log_.ErrorLineFlushed("OpenPort(P%d) RFC 2217 server %s port %u: %s", port_,
                                  address_.target, static_cast<unsigned>(address_.tcpPort),
                                  r.negotiation);
        } else {
            log_.ErrorLineFlushed(OpenStepLine(r.result.failedStep), port_,
                                  static_cast<int>(r.result.error));
        }
        break;
    }
}

// Forgotten handles are released too, so the device is free for others.
void CModBusCB::GiveUp() { channel_.Close(); }

// The result of Close decides about the closing lines, so they are written only when it answers
// true.
void CModBusCB::ClosePort() {
    if (channel_.Close()) WriteClosingLines();
}

// Separate from ClosePort because ReadyStream needs the same lines after a failed reconnection,
// when the channel is no longer open.
void CModBusCB::WriteClosingLines() {
    log_.LineFlushed("ClosePort(P%d) Port closed", port_);
    stats_.WriteTo(log_);
}

// The copy is made before the guard releases the lock, so the totals and the counters per slave
// belong to the same moment.
Statistics CModBusCB::StatisticsSnapshot() {
    platform::LockGuard<platform::QueuedMutex> g(commandLock_);
    return stats_;
}

}  // namespace transport
}  // namespace zm
