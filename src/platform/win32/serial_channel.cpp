// Win32 serial channel: a synchronous COM handle configured for Modbus RTU.
#include "platform/platform.h"

#include <windows.h>
// windows.h maps CreateFile to CreateFileA, which would rename OpenStep::CreateFile.
#undef CreateFile

#include <cwchar>

namespace zm {
namespace platform {

namespace {

HANDLE to_handle(SerialHandle h) { return reinterpret_cast<HANDLE>(h.value); }

OpenResult fail_after_create(HANDLE h, OpenStep step) {
    OpenResult r;
    r.failedStep = step;
    r.error = GetLastError();
    // Nothing stays open on a failure: the device must not stay held.
    CloseHandle(h);
    return r;
}

}  // namespace

OpenResult serial_open(std::uint8_t port, const char* device, std::uint32_t baud,
                       const LineSettings& line) {
    (void)port;
    // "COM3" opens as //./COM3; a path given in the device namespace already
    // (\\.\COM12, //./COM12) stays as it is.
    wchar_t path[272];
    const bool devicePath = (device[0] == '\\' || device[0] == '/') &&
                            (device[1] == '\\' || device[1] == '/') && device[2] == '.';
    if (_snwprintf(path, 272, devicePath ? L"%hs" : L"//./%hs", device) < 0) {
        OpenResult r;
        r.failedStep = OpenStep::CreateFile;
        r.error = ERROR_FILENAME_EXCED_RANGE;
        return r;
    }
    path[271] = L'\0';

    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        OpenResult r;
        r.failedStep = OpenStep::CreateFile;
        r.error = GetLastError();
        return r;
    }
    // Nothing waits on these events; the mask is part of the channel's setup.
    if (!SetCommMask(h, EV_RXCHAR | EV_RXFLAG)) return fail_after_create(h, OpenStep::SetCommMask);
    if (!SetupComm(h, 4096, 4096)) return fail_after_create(h, OpenStep::SetupComm);
    if (!PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return fail_after_create(h, OpenStep::PurgeComm);

    // A one-byte read returns after about 2 ms when nothing comes; writes never time out.
    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = 1;
    timeouts.ReadTotalTimeoutMultiplier = 1;
    timeouts.ReadTotalTimeoutConstant = 1;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = 0;
    if (!SetCommTimeouts(h, &timeouts)) return fail_after_create(h, OpenStep::SetCommTimeouts);

    // Built from zero, the current state is not read: 8N1 unless the address
    // asks for parity or two stop bits, no flow control, DTR and RTS raised
    // (flag word 0x00001011 at 8N1).
    DCB dcb = {};
    dcb.DCBlength = sizeof(DCB);
    dcb.BaudRate = baud;
    dcb.fBinary = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonLim = 1;
    dcb.XoffLim = 256;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    if (line.parity != Parity::None) {
        dcb.fParity = 1;
        dcb.Parity = line.parity == Parity::Even ? EVENPARITY : ODDPARITY;
    }
    dcb.StopBits = line.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    if (!SetCommState(h, &dcb)) return fail_after_create(h, OpenStep::SetCommState);

    OpenResult r;
    r.handle.value = reinterpret_cast<std::intptr_t>(h);
    return r;
}

bool serial_purge(SerialHandle h, std::uint32_t* error) {
    if (PurgeComm(to_handle(h), PURGE_RXABORT | PURGE_RXCLEAR)) return true;
    if (error) *error = GetLastError();
    return false;
}

bool serial_write(SerialHandle h, const std::uint8_t* data, std::uint32_t n, std::uint32_t* error) {
    auto fail = [error](DWORD e) {
        if (error) *error = static_cast<std::uint32_t>(e);
        return false;
    };
    // Without write time-outs a synchronous WriteFile writes everything or fails.
    // Fewer bytes than asked (a driver's own time-out, a full non-blocking pipe)
    // leave a cut frame on the line: that is a failed write, not a success.
    DWORD written = 0;
    if (!WriteFile(to_handle(h), data, n, &written, nullptr)) return fail(GetLastError());
    if (written != n) return fail(ERROR_WRITE_FAULT);
    // Returns when the driver has sent the bytes; a failure here means they may
    // not have left.
    if (!FlushFileBuffers(to_handle(h))) return fail(GetLastError());
    return true;
}

int serial_read(SerialHandle h, std::uint8_t* buf, std::uint32_t n, std::uint32_t timeout_ms,
                std::uint32_t* error) {
    if (n == 0) return 0;
    // One byte per call: each ReadFile returns within about 2 ms (the time-outs
    // set at opening), so the wait is measured here with the tick count.
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(to_handle(h), buf, 1, &got, nullptr)) {
            if (error) *error = GetLastError();
            return -1;
        }
        if (got == 1) return 1;
        if (GetTickCount() - start >= timeout_ms) return 0;
    }
}

void serial_close(SerialHandle h) {
    if (h.valid()) CloseHandle(to_handle(h));
}

ErrorKind classify_error(std::uint32_t error) {
    switch (error) {
    case ERROR_ACCESS_DENIED: return ErrorKind::AccessDenied;
    case ERROR_INVALID_HANDLE: return ErrorKind::InvalidHandle;
    case ERROR_GEN_FAILURE: return ErrorKind::GenFailure;
    default: return ErrorKind::Other;
    }
}

}  // namespace platform
}  // namespace zm
