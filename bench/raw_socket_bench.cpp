// raw-socket-bench HOST PORT N: the least a client can do for one Modbus RTU
// transaction over a raw TCP stream (ser2net, a device server): one send of a
// prepared request, then receive calls until the 9-byte reply to a read of two
// registers of slave 1 is in. No library, no framing rules beyond the reply's
// length; each reply's slave, function and data are compared with the first.
// The baseline that the library's tcp:// line is measured against.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_stats.h"

namespace {

constexpr int kWarmUp = 20;
constexpr std::size_t kReplyLength = 9;  // slave, function, count, 4 data bytes, CRC
constexpr int kReplyWaitMs = 1000;

// The Modbus CRC, written here so that the baseline shares nothing with the
// library.
std::uint16_t Crc(const std::uint8_t* p, std::size_t n) {
    std::uint16_t crc = 0xFFFF;
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

int Connect(const char* host, const char* port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, port, &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd >= 0) {
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

// Sends the request and receives its reply into reply; false on any failure.
bool Transact(int fd, const std::uint8_t* request, std::size_t n, std::uint8_t* reply) {
    if (send(fd, request, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return false;
    std::size_t got = 0;
    while (got < kReplyLength) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kReplyWaitMs) != 1) return false;
        const ssize_t r = recv(fd, reply + got, kReplyLength - got, 0);
        if (r <= 0) return false;
        got += static_cast<std::size_t>(r);
    }
    const std::uint16_t crc = Crc(reply, kReplyLength - 2);
    return reply[0] == 1 && reply[1] == 3 && reply[2] == 4 && reply[7] == (crc & 0xFF) &&
           reply[8] == (crc >> 8);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: raw-socket-bench HOST PORT N\n");
        return 2;
    }
    const long n = std::strtol(argv[3], nullptr, 10);
    if (n <= 0) return 2;
    const int fd = Connect(argv[1], argv[2]);
    if (fd < 0) {
        std::fprintf(stderr, "raw-socket-bench: no connection to %s port %s\n", argv[1], argv[2]);
        return 1;
    }
    std::uint8_t request[8] = {1, 3, 1000 >> 8, 1000 & 0xFF, 0, 2, 0, 0};
    const std::uint16_t crc = Crc(request, 6);
    request[6] = crc & 0xFF;
    request[7] = crc >> 8;
    std::uint8_t first[kReplyLength], reply[kReplyLength];
    for (int i = 0; i < kWarmUp; ++i) {
        if (!Transact(fd, request, sizeof request, first)) {
            std::fprintf(stderr, "raw-socket-bench: warm-up transaction failed\n");
            return 1;
        }
    }
    zmbench::Run run(static_cast<std::size_t>(n));
    run.Start();
    for (long i = 0; i < n; ++i) {
        const std::uint64_t t0 = zmbench::NowNs();
        const bool ok = Transact(fd, request, sizeof request, reply);
        run.Add(zmbench::NowNs() - t0);
        if (!ok || std::memcmp(reply, first, kReplyLength) != 0) {
            std::fprintf(stderr, "raw-socket-bench: transaction %ld failed\n", i);
            return 1;
        }
    }
    run.Stop();
    run.Print("raw socket", "read2");
    close(fd);
    return 0;
}
