// Servers that the network tests put between the library and the simulated
// bus: ser2net (raw TCP or Telnet RFC 2217), small Python servers (pymodbus's
// RTU-over-TCP slave, pyserial's RFC 2217 port manager) and a TCP proxy of the
// tests' own that injects faults. Each listens on a port of 127.0.0.1 with a
// configuration written into a private folder, and is stopped by PID. The
// Python servers bind a port the system picks and print it; ser2net, which
// cannot, is given a free port and started again on another when something
// else took that port first.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zmtest {

// A TCP port of 127.0.0.1 that nothing listens on now.
int FreeTcpPort();

// A TCP port of 127.0.0.1 held bound without listening for as long as this
// lives: a connection to it is refused, and no other program can take it.
class RefusingTcpPort {
public:
    RefusingTcpPort();
    ~RefusingTcpPort();
    RefusingTcpPort(const RefusingTcpPort&) = delete;
    RefusingTcpPort& operator=(const RefusingTcpPort&) = delete;
    int Port() const { return port_; }  // 0 when no port could be bound

private:
    int fd_ = -1;
    int port_ = 0;
};

// A program run in the background with its output in a file; stopped (and,
// if it lingers, killed) by its PID.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    bool Start(const std::vector<std::string>& argv, const std::string& outputFile);
    void Stop();
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Who holds a TCP port of 127.0.0.1: the process itself listening on it,
// another program with a socket on it (then the process cannot have it), or
// nobody yet.
enum class PortHolder { Nobody, Process, Other };
PortHolder HolderOf(int port, pid_t pid);

// ser2net bridging one TCP port to a serial device.
class Ser2net {
public:
    enum class Mode { Raw, Rfc2217 };
    // line: ser2net's settings of the device, as "115200n81".
    Ser2net(const std::string& folder, Mode mode, const std::string& device,
            const std::string& line = "115200n81");
    bool Running() const { return running_; }
    int Port() const { return port_; }
    std::string Address() const;  // tcp://127.0.0.1:PORT or rfc2217://...
    std::string Output() const;   // what ser2net wrote
    void Stop() { process_.Stop(); }
    pid_t Pid() const { return process_.Pid(); }  // to hold it up with SIGSTOP

private:
    ChildProcess process_;
    Mode mode_;
    int port_ = 0;
    bool running_ = false;
    std::string output_;
};

// A Python server of tests/integration/servers, given args; it prints the
// port it listens on, "port N", before it serves.
class PythonServer {
public:
    PythonServer(const std::string& folder, const std::string& script,
                 const std::vector<std::string>& args);
    bool Running() const { return running_; }
    int Port() const { return port_; }
    // The number the server printed as "NAME N" (waiting for it up to ms);
    // 0 when it printed none.
    int Reported(const std::string& name, int ms = 20000) const;
    std::string Output() const;
    void Stop() { process_.Stop(); }

private:
    ChildProcess process_;
    int port_ = 0;
    bool running_ = false;
    std::string output_;
};

// A TCP proxy in a thread of the test: it accepts connections and passes bytes
// to an upstream port and back, faulty as told. Every new connection gets a
// fresh upstream connection.
class FaultProxy {
public:
    enum class Fault {
        None,
        CutReply,     // the connection is closed after the first 3 reply bytes
        Stall,        // replies are swallowed
        OneByteEach,  // each reply byte is its own segment, 2 ms apart
    };
    explicit FaultProxy(int upstreamPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;
    int Port() const { return port_; }
    void SetFault(Fault f) { fault_.store(f); }
    int Connections() const { return connections_.load(); }

private:
    void Serve();
    void Pass(int client);

    int upstream_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<Fault> fault_{Fault::None};
    std::atomic<int> connections_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zmtest
