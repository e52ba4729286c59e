// The options every command shares, and the session with one drive built from them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "device_holders.h"
#include "line_settings.h"
#include "port_log_reader.h"

namespace zet {

// Port numbers zet takes: COM1 to COM255. The library counts only the low 8 bits
// of a number, so 256 would be port 0, which names no device.
constexpr int kPortMin = 1, kPortMax = 255;
// The longest address the library stores is one character less (PATH_MAX).
constexpr std::size_t kAddressCap = 4096;

struct Globals {
    int port = 1;
    int slave = 1;
    uint32_t baud = 115200;
    bool baudGiven = false;
    std::optional<std::string> device;   // POSIX: mapped to the port with ZET_SetPortDevice
    std::string lineOptions;             // --parity, --stop, --latency as address options
    std::optional<std::string> logDir;   // ZET_SetLogPath
    std::optional<std::string> logName;  // ZET_SetLogFileName
    std::optional<int32_t> logLevel;     // ZET_SetLogLevel
    std::optional<bool> logEnabled;      // ZET_EnableLog
};

// Takes the global options out of the words, wherever they stand, on top of the
// defaults of the config file and the environment (option_defaults.h) unless
// withDefaults is false (help, which a broken config file must not block).
Globals TakeGlobals(ArgList& args, bool withDefaults = true);

// The device a port opens, for messages: the mapped device, /dev/ttyS<n-1>, COM<n>.
std::string PortDevice(const Globals& g);

// What a session needs of the port log.
enum class LogUse {
    // Only zet's diagnosis reads it: when the user's log is off or cannot be
    // written, a private log that zet removes at the end serves instead.
    Diagnose,
    // The user's log itself is the point (zet log msg): one that cannot be
    // written is an error (exit 6).
    Write,
};

// How Probe's reason begins for a drive that answered under another slave
// number; the number follows.
constexpr const char* kAnsweredUnder = "a drive answered under slave number ";

class Session {
public:
    // Applies the log options (before any port opens, so they count for it),
    // with zet's own log folder when the library's default one does not exist.
    // A log that cannot be written is said once on stderr.
    explicit Session(const Globals& g, LogUse use = LogUse::Diagnose);
    ~Session();  // closes the port it opened, removes a private log
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // ZET_OpenPort; a port that does not open is an error (exit 2) that says why.
    void Open();
    // Open, then ZET_AttachSlave; a drive that does not answer is an error (exit
    // 3; exit 4 when it answered with damaged frames; exit 2 when a device server
    // says it is held by another client, or speaks Telnet on a tcp:// line).
    void Attach();
    // ZET_AttachSlave for another slave number of the open port, as scan probes:
    // 1 attached; otherwise why not, in words ("" when it was silent, or when
    // the reason is still in the library's buffer: see FlushLog).
    bool Probe(int slave, std::string* why) const;
    // Pushes what the library still buffers of the port log to its file by
    // writing a line of zet's own ("CUSTOM MSG (P1):zet: NOTE", flushed at once),
    // so that a reply under another slave number can be read.
    void FlushLog(const std::string& note) const;
    // Why the slave did not attach, from the port log ("" when it was silent).
    std::string AttachFailure(int slave) const;
    // For a network address: what the device server sends unasked on a fresh
    // connection, in words (held by another client, Telnet on a tcp:// line).
    // Closes the port first, so that the connection looked at is not its own.
    std::optional<std::string> ServerWords();

    // Throws the failure of a drive function in words (exit 3, 4 or 5), naming
    // the drive's Modbus exception for a refused request (see ExceptionCode).
    // budgetMs is the function's reply budget, named when the drive was silent.
    // Called right after the function: a later command to the drive replaces
    // the exception code.
    void Check(const char* function, int32_t result, unsigned budgetMs = 100) const;
    // The same words without throwing, for a watch that goes on.
    std::string FailureText(const char* function, int32_t result, unsigned budgetMs = 100) const;
    // The Modbus exception code of the drive's reply to the latest command sent
    // to it, 0 when that reply was none (a request the library refused unsent).
    // On POSIX the library keeps it (ZET_GetLastExceptionCode), with the log on
    // or off; on Windows it is read from the port log; nullopt when unknown.
    std::optional<unsigned> ExceptionCode() const;

    // "port 3 (/dev/pts/7)"; "drive 1 on port 3 (/dev/pts/7)".
    std::string PortText() const;
    std::string DriveText() const;

    int32_t port() const { return g_.port; }
    int32_t slave() const { return g_.slave; }
    const Globals& globals() const { return g_; }

private:
    // The port log's lines since the port opened.
    const std::vector<std::string>& LogLines() const;
    void WarnOfOtherHolders(const std::vector<DeviceHolder>& holders) const;

    Globals g_;
    bool opened_ = false;
    std::unique_ptr<SavedLineSettings> line_;  // put back after the port closes
    std::string privateFolder_;                // the private log's folder, removed at the end
    mutable PortLogReader log_{""};  // read on failures, which const checks report; "" for none
    mutable std::vector<std::string> lines_;
};

}  // namespace zet
