/*
 * Starts and stops the servers that stand between a test and its device, and finds out over which
 * local port each is reached. ChildProcess does the fork, exec and reaping; Ser2net and
 * PythonServer build on it and differ in how they learn that their server is up: one looks for the
 * listening socket under /proc, the other reads the port from the server's captured output.
 * FaultProxy instead runs inside the test process, on a thread that shares atomics and a wake pipe
 * with its owner. A port number of 0 stands for failure throughout.
 */
#include "network_servers.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "drive_bus.h"

#ifndef ZM_TEST_SERVERS_DIR
#error ZM_TEST_SERVERS_DIR must name tests/integration/servers
#endif

namespace zmtest {

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// The caller owns the returned descriptor; -1 means no connection was made and nothing is left to
// close.
int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// send may take only part of the data, so the rest is offered again until it is gone. MSG_NOSIGNAL
// turns a write to a closed peer into a false return; without it SIGPIPE would end the whole test
// program.
bool SendAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

// Binding to port 0 lets the kernel choose, and getsockname tells which port it chose. The socket
// is closed before the return, so the number is not reserved and another program may take it
// before the caller uses it.
int FreeTcpPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return 0;
    }
    close(fd);
    return ntohs(a.sin_port);
}

// The descriptor stays open and listen is never called on it: the bind keeps the port taken while
// the kernel refuses connections to it.
RefusingTcpPort::RefusingTcpPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
}

RefusingTcpPort::~RefusingTcpPort() {
    if (fd_ >= 0) close(fd_);
}

// Sockets are in /proc/net/tcp with their own end, state (0A listening) and
// inode (0: closed, waiting out its time), and a process's sockets are links
// "socket:[INODE]" in /proc/PID/fd; looking there does not connect, so a
// server that serves one client at a time stays free.
PortHolder HolderOf(int port, pid_t pid) {
    // The tables write ports as four upper-case hex digits, so port 5000 is looked for as ":1388".
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    PortHolder holder = PortHolder::Nobody;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            const std::size_t colon = local.rfind(':');
            // The heading line of each table has no colon in its second field and drops out here
            // too.
            if (colon == std::string::npos || local.substr(colon) != wanted) continue;
            if (inode == "0") continue;
            const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
            bool own = false;
            // A folder that cannot be opened, as when the process has gone, leaves own false, and
            // the socket counts as another program's.
            if (DIR* dir = opendir(fds.c_str())) {
                const std::string link = "socket:[" + inode + "]";
                char target[64];
                while (const dirent* e = readdir(dir)) {
                    const ssize_t n =
                        readlink((fds + "/" + e->d_name).c_str(), target, sizeof target - 1);
                    // readlink writes no terminating zero, so the string is built from the
                    // returned length.
                    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == link)
                        own = true;
                }
                closedir(dir);
            }
            // One foreign socket on the port decides the answer, even after a listening socket of
            // the process was found.
            if (!own) return PortHolder::Other;
            if (state == "0A") holder = PortHolder::Process;
        }
    }
    return holder;
}

// True means only that the fork worked. A program that cannot be executed shows up as a child that
// ends with status 127. The argument array is built before the fork, so the child has nothing to
// allocate.
bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outputFile) {
    Stop();
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        execvp(args[0], args.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written twice.
        _exit(127);
    }
    pid_ = pid;
    return true;
}

void ChildProcess::Stop() {
    // Makes a second call harmless, and keeps -1 away from kill, where it would signal every
    // process the user may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    // ser2net may take its time over a TERM: a second is enough.
    for (int i = 0; i < 50; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Also ends a child held by SIGSTOP, which does not act on the TERM while stopped. The wait
    // after it reaps the child, so no zombie stays.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// ser2net does not say when its port is taken (it keeps running without it):
// a port another program holds is left for a fresh one, a few times.
Ser2net::Ser2net(const std::string& folder, Mode mode, const std::string& device,
                 const std::string& line)
    : mode_(mode) {
    for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
        process_.Stop();
        port_ = FreeTcpPort();
        const std::string config = folder + "/ser2net-" + std::to_string(port_) + ".yaml";
        output_ = folder + "/ser2net-" + std::to_string(port_) + ".out";
        // The temporary stream is destroyed at the end of this statement, so the file is written
        // and closed before ser2net starts to read it.
        std::ofstream(config) << "connection: &line\n"
                              << "  accepter: "
                              << (mode == Mode::Rfc2217 ? "telnet(rfc2217),tcp" : "tcp")
                              << ",127.0.0.1," << port_ << "\n"
                              << "  connector: serialdev," << device << "," << line << ",local\n"
                              << "  options:\n"
                              << "    chardelay: false\n";
        // -n keeps ser2net from detaching, so the PID from the fork is the one that holds the
        // port, as HolderOf and Stop need.
        if (!process_.Start({"ser2net", "-n", "-c", config, "-P", folder + "/ser2net.pid"},
                            output_))
            return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        PortHolder holder = PortHolder::Nobody;
        // Ends early on either answer; a timeout leaves Nobody, which counts as a failed attempt
        // like Other.
        while (holder == PortHolder::Nobody && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            holder = HolderOf(port_, process_.Pid());
        }
        running_ = holder == PortHolder::Process;
    }
}

std::string Ser2net::Address() const {
    return (mode_ == Mode::Rfc2217 ? "rfc2217://127.0.0.1:" : "tcp://127.0.0.1:") +
           std::to_string(port_);
}

std::string Ser2net::Output() const { return ReadFile(output_); }

PythonServer::PythonServer(const std::string& folder, const std::string& script,
                           const std::vector<std::string>& args) {
    // With the PID, the counter gives each server its own output file, even when one script is
    // started several times.
    static std::atomic<int> started{0};
    output_ = folder + "/" + script + "-" + std::to_string(getpid()) + "-" +
              std::to_string(++started) + ".out";
    std::vector<std::string> argv{"/usr/bin/python3",
                                  std::string(ZM_TEST_SERVERS_DIR) + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    running_ = process_.Start(argv, output_) && (port_ = Reported("port")) > 0;
}

// Reads the whole output again every 20 ms, and at least once even when ms is 0. The space in the
// prefix keeps "port" from matching "ports 3"; "port 4021" gives 4021.
int PythonServer::Reported(const std::string& name, int ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    const std::string start = name + " ";
    do {
        std::istringstream lines(Output());
        std::string line;
        while (std::getline(lines, line))
            if (line.compare(0, start.size(), start) == 0)
                return std::atoi(line.c_str() + start.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return 0;
}

std::string PythonServer::Output() const { return ReadFile(output_); }

FaultProxy::FaultProxy(int upstreamPort) : upstream_(upstreamPort) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    const int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        listen(listener_, 4) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
    if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    // Started last, because the thread uses the listener and the pipe at once.
    thread_ = std::thread([this] { Serve(); });
}

// The order matters: stop_ is set before the byte wakes the thread, and the descriptors are closed
// only after the join, since the thread polls them until then. The byte is never read, so the pipe
// stays readable for both Pass and Serve.
FaultProxy::~FaultProxy() {
    stop_ = true;
    if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

// One connection at a time, as a device server serves one master.
void FaultProxy::Serve() {
    while (!stop_) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN)) continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Counted before the upstream is tried, so a client dropped because the upstream refused
        // is included.
        ++connections_;
        Pass(client);
        close(client);
    }
}

void FaultProxy::Pass(int client) {
    const int up = Connect(upstream_);
    if (up < 0) return;
    const int one = 1;
    // Without this the kernel could merge the single bytes of OneByteEach into larger segments.
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::uint8_t buf[1024];
    while (!stop_) {
        pollfd p[3] = {{client, POLLIN, 0}, {up, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(p, 3, -1) <= 0) continue;
        if (p[2].revents & POLLIN) break;
        // Hang-ups and errors go to recv as well, which then ends the loop; left out, poll would
        // return for them again and again.
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(client, buf, sizeof buf, 0);
            if (n <= 0 || !SendAll(up, buf, static_cast<std::size_t>(n))) break;
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = recv(up, buf, sizeof buf, 0);
            if (n <= 0) break;
            // Loaded for each chunk of reply, so SetFault also acts on a connection already open.
            // Requests pass unchanged under every fault.
            const Fault f = fault_.load();
            // The reply has been read and is dropped while the connection stays open, so the
            // client sees silence and not a close.
            if (f == Fault::Stall) continue;
            if (f == Fault::CutReply) {
                // Of an 8-byte chunk 3 bytes go out and 5 are lost; a 2-byte chunk goes out whole
                // before the close.
                SendAll(client, buf, n < 3 ? static_cast<std::size_t>(n) : 3);
                fault_.store(Fault::None);  // the next connection serves again
                break;
            }
            if (f == Fault::OneByteEach) {
                // Runs on the relay thread, so an 8-byte chunk holds up requests for at least 16
                // ms. A failed send leaves only this inner loop; the next poll deals with the
                // closed client.
                for (ssize_t i = 0; i < n; ++i) {
                    if (!SendAll(client, buf + i, 1)) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                continue;
            }
            if (!SendAll(client, buf, static_cast<std::size_t>(n))) break;
        }
    }
    close(up);
}

}  // namespace zmtest
