// The Win32 seam's socket calls against a peer of the test's own (a Winsock
// listener in this process on 127.0.0.1): what a wait and a receive report
// when bytes come in pieces, when the far end closes right behind its bytes or
// resets, and when bytes come after a receive that found nothing. The peer is
// driven from the test's thread; every wait has a generous bound.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/platform.h"
#include "test_support.h"

#include <cstdint>
#include <string>

namespace pf = zm::platform;

namespace {

constexpr std::uint32_t kPatienceMs = 5000;

// A connection made through the seam (ours), with its far end accepted here (peer).
struct Link {
    pf::SerialHandle ours;
    SOCKET peer = INVALID_SOCKET;
    ~Link() {
        pf::socket_close(ours);
        if (peer != INVALID_SOCKET) closesocket(peer);
    }
};

bool connect_link(Link& link) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return false;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    bool ok = bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              listen(listener, 1) == 0 &&
              getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    if (ok) {
        pf::SocketAddress found[pf::kMaxSocketAddresses];
        std::uint32_t error = 0;
        ok = pf::socket_resolve(1, "127.0.0.1", ntohs(a.sin_port), found, pf::kMaxSocketAddresses,
                                &error) > 0;
        if (ok) {
            const pf::OpenResult r = pf::socket_connect(1, found[0], kPatienceMs);
            ok = r.failedStep == pf::OpenStep::None;
            link.ours = r.handle;
        }
        if (ok) link.peer = accept(listener, nullptr, nullptr);
        ok = ok && link.peer != INVALID_SOCKET;
    }
    closesocket(listener);
    return ok;
}

void send_from_peer(Link& link, const std::string& bytes) {
    CHECK_EQ(send(link.peer, bytes.data(), static_cast<int>(bytes.size()), 0),
             static_cast<int>(bytes.size()));
}

// What our end gets until the stream ends, fails or n bytes came, each
// wait bounded: the bytes, and how it stopped (kSocketEnded, -1, 0 for a wait
// that ran out, 1 for n bytes).
struct Taken {
    std::string bytes;
    int how = 0;
    std::uint32_t error = 0;
};

Taken take(Link& link, std::size_t n) {
    Taken t;
    const DWORD start = GetTickCount();
    while (t.bytes.size() < n && GetTickCount() - start < kPatienceMs) {
        const int ready =
            pf::socket_wait(link.ours, pf::SocketWait::Readable, kPatienceMs, &t.error);
        if (ready <= 0) {
            t.how = ready;
            return t;
        }
        std::uint8_t buf[7];  // smaller than what comes: the rest waits for the next receive
        const int got = pf::socket_receive(link.ours, buf, sizeof buf, &t.error);
        if (got < 0) {
            t.how = got;
            return t;
        }
        t.bytes.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(got));
    }
    t.how = t.bytes.size() >= n ? 1 : 0;
    return t;
}

// Connects, and a receive finds nothing: the next wait is on the event.
bool connect_emptied(Link& link) {
    if (!connect_link(link)) return false;
    std::uint8_t buf[8];
    std::uint32_t error = 0;
    return pf::socket_receive(link.ours, buf, sizeof buf, &error) == 0;
}

std::string counted(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

}  // namespace

ZMT_CASE(socket_bytes_come_in_order_in_pieces_smaller_than_arrived) {
    Link link;
    REQUIRE(connect_link(link));
    send_from_peer(link, counted(40));
    const Taken t = take(link, 40);
    CHECK_EQ(t.how, 1);
    CHECK(t.bytes == counted(40));
    // Nothing more: a receive finds nothing, and a wait runs out (one that
    // wakes, as a wait may, finds nothing either).
    std::uint8_t buf[8];
    std::uint32_t error = 0;
    CHECK_EQ(pf::socket_receive(link.ours, buf, sizeof buf, &error), 0);
    for (int woke = 0;; ++woke) {
        const DWORD start = GetTickCount();
        const int r = pf::socket_wait(link.ours, pf::SocketWait::Readable, 60, &error);
        if (r == 0) {
            CHECK(GetTickCount() - start >= 50);
            break;
        }
        CHECK_EQ(r, 1);
        CHECK_EQ(pf::socket_receive(link.ours, buf, sizeof buf, &error), 0);
        REQUIRE(woke < 3);
    }
}

// The end that comes right behind the bytes - taken with them by one wait -
// is still seen, by the receive after them, and not as a wait running out.
ZMT_CASE(socket_end_right_behind_the_bytes_is_seen) {
    for (int nothingFirst = 0; nothingFirst < 2; ++nothingFirst) {
        Link link;
        // Once after a receive that found nothing (the wait is then on the event).
        REQUIRE(nothingFirst ? connect_emptied(link) : connect_link(link));
        send_from_peer(link, counted(9));
        CHECK_EQ(shutdown(link.peer, SD_SEND), 0);
        Sleep(50);  // both have arrived before our end looks
        const Taken t = take(link, 100);
        CHECK(t.bytes == counted(9));
        CHECK_EQ(t.how, pf::kSocketEnded);
        std::uint8_t buf[8];
        std::uint32_t error = 0;
        CHECK_EQ(pf::socket_receive(link.ours, buf, sizeof buf, &error), pf::kSocketEnded);
    }
}

ZMT_CASE(socket_reset_fails_the_receive) {
    Link link;
    REQUIRE(connect_emptied(link));
    linger hard = {1, 0};  // closing with a reset
    setsockopt(link.peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
    closesocket(link.peer);
    link.peer = INVALID_SOCKET;
    const Taken t = take(link, 1);
    CHECK(t.how == -1 || t.how == pf::kSocketEnded);
    CHECK(t.bytes.empty());
}

// After a receive that found nothing, a receive alone (no wait before it, as
// when the line is purged before a request) sees bytes that came since.
ZMT_CASE(socket_bytes_after_an_empty_receive_are_taken_without_a_wait) {
    Link link;
    REQUIRE(connect_emptied(link));
    send_from_peer(link, "late");
    std::uint8_t buf[16];
    std::uint32_t error = 0;
    std::string got;
    const DWORD start = GetTickCount();
    while (got.size() < 4 && GetTickCount() - start < kPatienceMs) {
        const int r = pf::socket_receive(link.ours, buf, sizeof buf, &error);
        REQUIRE(r >= 0);
        got.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(r));
        if (r == 0) Sleep(1);
    }
    CHECK(got == "late");
}
