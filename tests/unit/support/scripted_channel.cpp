// The scripted channel and the fake clock: this file defines the serial-channel
// and clock operations of the platform seam for the unit-test program.
#include "support/scripted_channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace zm {
namespace test {

namespace {

// One scripted refusal of an opening. They queue up per port, and each is used by a single
// attempt, so two failures in a row need two entries.
struct OpenFailure {
    platform::OpenStep step;
    std::uint32_t error;
};

// A chunk placed on the time line: due at an absolute fake time.
struct Pending {
    // An absolute time on the 32-bit clock, so it is compared only through Until(), never with a
    // plain less-than.
    std::uint32_t due;
    Bytes bytes;
    // How many of the bytes have already been handed out. A read smaller than the chunk leaves the
    // rest at the front for the next one.
    std::size_t offset;
    std::uint32_t readError;
    bool ends;
};

// The script and the record of one port. The tests fill the queues, the seam functions take from
// their fronts, and the vectors and counters keep what was called. Every access is made with
// State::mutex held.
struct PortScript {
    std::deque<OpenFailure> openFailures;
    std::deque<std::vector<Chunk>> replies;
    std::deque<std::uint32_t> writeFailures;
    std::deque<std::uint32_t> purgeFailures;
    // Kept sorted by due time, which lets the readers and the purge look at the front alone.
    std::deque<Pending> pending;  // in order of arrival
    std::vector<WriteCall> writes;
    std::vector<ReadCall> reads;
    std::vector<OpenCall> opens;
    int purges = 0;
    int closes = 0;
    bool writesStalled = false;
    // One entry per successful opening; a failed attempt leaves it queued.
    std::deque<std::vector<Chunk>> onOpen;
    std::intptr_t live = -1;  // the handle of the current opening, -1 when none
};

struct State {
    std::mutex mutex;
    std::map<std::uint8_t, PortScript> ports;
    std::map<std::intptr_t, std::uint8_t> handles;  // live handles
    // ResetChannel does not set this back, so a handle kept from before a reset can't match a
    // later opening and is reported as misuse.
    std::intptr_t nextHandle = 100;
    // Zero-timeout reads that found nothing, counted over all ports. A serial read that finds a
    // chunk sets it back to 0.
    unsigned idleZeroReads = 0;
};

// Allocated on first use and never freed, so a channel closed during static destruction still
// finds its state.
State& S() {
    static State* s = new State;
    return *s;
}

// Atomic because FakeClock and tick_ms() use it without taking the mutex.
std::atomic<std::uint32_t> g_now{1000};

// Signed distance from the fake present to t, safe across the 32-bit wrap.
std::int32_t Until(std::uint32_t t) {
    // The unsigned difference wraps before it is read as signed: with the clock at 0xFFFFFFF0, a
    // time of 0x00000010 is 32 ms ahead. This holds for distances below 2^31 ms.
    return static_cast<std::int32_t>(t - g_now.load(std::memory_order_relaxed));
}

// Puts the chunks on the time line from the present on; the caller holds the mutex. The delays add
// up: at 1000, delays of 3 and 5 fall due at 1003 and 1008.
void Schedule(PortScript& ps, const std::vector<Chunk>& chunks) {
    std::uint32_t t = g_now.load(std::memory_order_relaxed);
    for (const Chunk& c : chunks) {
        t += c.delayMs;
        Pending p{t, c.bytes, 0, c.readError, c.ends};
        // The new chunk goes behind those due at the same time, so equal times keep the order in
        // which they were scheduled.
        auto it = ps.pending.begin();
        while (it != ps.pending.end() && Until(it->due) <= Until(t)) ++it;
        ps.pending.insert(it, std::move(p));
    }
}

// The port behind a live handle, or null after reporting the misuse.
PortScript* Live(State& s, platform::SerialHandle h, const char* op) {
    // The caller must hold the mutex. The returned pointer stays good while other ports are added,
    // since a std::map does not move its elements, but not across a ResetChannel.
    auto it = s.handles.find(h.value);
    if (it == s.handles.end()) {
        ADD_FAILURE() << op << " on a handle that is not open (" << h.value << ")";
        return nullptr;
    }
    return &s.ports[it->second];
}

}  // namespace

// The first byte waits too: three bytes with a gap of 4 arrive 4, 8 and 12 ms after the script
// starts.
std::vector<Chunk> Trickle(const Bytes& bytes, std::uint32_t gapMs) {
    std::vector<Chunk> chunks;
    for (std::uint8_t b : bytes) chunks.push_back(At(gapMs, Bytes{b}));
    return chunks;
}

void FakeClock::Set(std::uint32_t now) { g_now.store(now); }
std::uint32_t FakeClock::Now() { return g_now.load(); }
void FakeClock::Advance(std::uint32_t ms) { g_now.fetch_add(ms); }

// Drops scripts, records and live handles of every port. A channel still open has to be closed
// before this, or its close is reported as a misuse.
void ResetChannel(std::uint32_t now) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mutex);
    s.ports.clear();
    s.handles.clear();
    s.idleZeroReads = 0;
    g_now.store(now);
}

ScriptedPort& ScriptedPort::FailOpen(platform::OpenStep step, std::uint32_t error) {
    std::lock_guard<std::mutex> g(S().mutex);
    S().ports[port_].openFailures.push_back({step, error});
    return *this;
}

// Queues the answer to one successful write. Its delays count from that write, not from this call.
ScriptedPort& ScriptedPort::Reply(std::vector<Chunk> chunks) {
    std::lock_guard<std::mutex> g(S().mutex);
    S().ports[port_].replies.push_back(std::move(chunks));
    return *this;
}

ScriptedPort& ScriptedPort::ReplyFrame(Bytes frame, std::uint32_t delayMs) {
    return Reply({At(delayMs, std::move(frame))});
}

// An empty script still uses up one write, which keeps the replies queued after it lined up with
// their requests.
ScriptedPort& ScriptedPort::Silence() { return Reply({}); }

// Unlike Reply(), this is scheduled at once and needs no write. A successful opening before the
// bytes are read clears them.
ScriptedPort& ScriptedPort::Incoming(std::vector<Chunk> chunks) {
    std::lock_guard<std::mutex> g(S().mutex);
    Schedule(S().ports[port_], chunks);
    return *this;
}

ScriptedPort& ScriptedPort::FailWrite(std::uint32_t error) {
    std::lock_guard<std::mutex> g(S().mutex);
    S().ports[port_].writeFailures.push_back(error);
    return *this;
}

ScriptedPort& ScriptedPort::FailPurge(std::uint32_t error) {
    std::lock_guard<std::mutex> g(S().mutex);
    S().ports[port_].purgeFailures.push_back(error);
    return *this;
}

ScriptedPort& ScriptedPort::OnNextOpen(std::vector<Chunk> chunks) {
    std::lock_guard<std::mutex> g(S().mutex);
    S().ports[port_].onOpen.push_back(std::move(chunks));
    return *this;
}

// Only socket_wait and socket_send look at this; a serial write goes through regardless.
ScriptedPort& ScriptedPort::StallWrites(bool stalled) {
    std::lock_guard<std::mutex> g(S().mutex);
    S().ports[port_].writesStalled = stalled;
    return *this;
}

std::vector<WriteCall> ScriptedPort::Writes() const {
    std::lock_guard<std::mutex> g(S().mutex);
    return S().ports[port_].writes;
}

// Takes no lock itself: Writes() locks and returns a copy, and locking the same std::mutex twice
// in one thread would deadlock. Failed writes are left out.
std::vector<Bytes> ScriptedPort::Sent() const {
    std::vector<Bytes> frames;
    for (const WriteCall& w : Writes()) {
        if (w.error == 0) frames.push_back(w.frame);
    }
    return frames;
}

std::vector<ReadCall> ScriptedPort::Reads() const {
    std::lock_guard<std::mutex> g(S().mutex);
    return S().ports[port_].reads;
}

std::vector<OpenCall> ScriptedPort::Opens() const {
    std::lock_guard<std::mutex> g(S().mutex);
    return S().ports[port_].opens;
}

int ScriptedPort::Purges() const {
    std::lock_guard<std::mutex> g(S().mutex);
    return S().ports[port_].purges;
}

int ScriptedPort::Closes() const {
    std::lock_guard<std::mutex> g(S().mutex);
    return S().ports[port_].closes;
}

// Counts bytes that are not due yet as well as those waiting to be read.
std::size_t ScriptedPort::PendingBytes() const {
    std::lock_guard<std::mutex> g(S().mutex);
    std::size_t n = 0;
    for (const Pending& p : S().ports[port_].pending) n += p.bytes.size() - p.offset;
    return n;
}

bool ScriptedPort::HandleOpen() const {
    std::lock_guard<std::mutex> g(S().mutex);
    return S().ports[port_].live != -1;
}

}  // namespace test

// ---------------------------------------------------------------- the seam

namespace platform {

using test::Pending;
using test::PortScript;
using test::S;
using test::State;

namespace {

// The one opening behind both serial and stream lines. A scripted failure comes first, then the
// busy check, then success, and each outcome is recorded in opens with its success flag.
OpenResult ScriptedOpen(std::uint8_t port, const char* target, std::uint16_t tcpPort,
                        std::uint32_t baud, const LineSettings& line) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mutex);
    PortScript& ps = s.ports[port];
    OpenResult r;
    // The front failure is used whatever its step. On a stream line a Resolve failure at the front
    // has already been taken by socket_resolve.
    if (!ps.openFailures.empty()) {
        r.failedStep = ps.openFailures.front().step;
        r.error = ps.openFailures.front().error;
        ps.openFailures.pop_front();
        ps.opens.push_back({baud, false, target, tcpPort, line});
        return r;
    }
    if (ps.live != -1) {
        // Ports are taken exclusively: a second opening is refused as busy.
        r.failedStep = OpenStep::CreateFile;
        r.error = 16;
        ps.opens.push_back({baud, false, target, tcpPort, line});
        return r;
    }
    ps.live = s.nextHandle++;
    s.handles[ps.live] = port;
    ps.pending.clear();  // an opening purges both queues
    if (!ps.onOpen.empty()) {
        // Must follow the clear above, which would otherwise drop these chunks too.
        test::Schedule(ps, ps.onOpen.front());
        ps.onOpen.pop_front();
    }
    ps.opens.push_back({baud, true, target, tcpPort, line});
    r.handle.value = ps.live;
    return r;
}

}  // namespace

OpenResult serial_open(std::uint8_t port, const char* device, std::uint32_t baud,
                       const LineSettings& line) {
    return ScriptedOpen(port, device, 0, baud, line);
}

// ---- the stream peer

// The scripted resolver keeps the host's name and the TCP port as the address.
std::uint32_t socket_resolve(std::uint8_t port, const char* host, std::uint16_t tcpPort,
                             SocketAddress* out, std::uint32_t cap, std::uint32_t* error) {
    (void)cap;
    {
        // The block ends the lock early; the rest works on the arguments alone.
        State& s = S();
        std::lock_guard<std::mutex> g(s.mutex);
        PortScript& ps = s.ports[port];
        // A failure of another step stays queued, so a scripted Connect failure resolves normally
        // and then fails in socket_connect.
        if (!ps.openFailures.empty() && ps.openFailures.front().step == OpenStep::Resolve) {
            *error = ps.openFailures.front().error;
            ps.openFailures.pop_front();
            ps.opens.push_back({0, false, host, tcpPort, LineSettings{}});
            return 0;
        }
    }
    const std::size_t n = std::strlen(host);
    // Room for two port bytes, the name and its terminator: "gw" needs 5.
    if (n + 3 > sizeof out[0].bytes) {
        *error = 7;
        return 0;
    }
    out[0] = SocketAddress();
    // High byte first, as socket_connect puts it together again: 4001 is stored as 0x0F, 0xA1.
    out[0].bytes[0] = static_cast<std::uint8_t>(tcpPort >> 8);
    out[0].bytes[1] = static_cast<std::uint8_t>(tcpPort);
    // The terminator is copied too, because socket_connect reads the name back as a C string.
    std::memcpy(out[0].bytes + 2, host, n + 1);
    out[0].length = static_cast<std::uint32_t>(n + 3);
    return 1;
}

// A connection's baud rate is not its own: recorded as 0.
OpenResult socket_connect(std::uint8_t port, const SocketAddress& address, std::uint32_t) {
    const std::uint16_t tcpPort =
        static_cast<std::uint16_t>((address.bytes[0] << 8) | address.bytes[1]);
    OpenResult r = ScriptedOpen(port, reinterpret_cast<const char*>(address.bytes + 2), tcpPort, 0,
                                LineSettings{});
    return r;
}

// Waits by moving the fake clock. Returns 1 when ready, 0 when the timeout passed and -1 on a dead
// handle.
int socket_wait(SerialHandle h, SocketWait what, std::uint32_t timeout_ms, std::uint32_t* error) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mutex);
    PortScript* ps = test::Live(s, h, "socket_wait");
    if (ps == nullptr) {
        *error = 9;
        return -1;
    }
    if (what == SocketWait::Writable) {
        if (!ps->writesStalled) return 1;
        // A stalled peer costs the caller the whole timeout, so its write budget really runs out
        // on the fake clock.
        test::g_now.fetch_add(timeout_ms);
        return 0;
    }
    test::ReadCall call{0, timeout_ms, 0, test::g_now.load()};
    // Compared in 64 bits because an overdue chunk has a negative distance, which as an unsigned
    // value would look far in the future. An error or end of stream counts as readable too.
    if (!ps->pending.empty() && static_cast<std::int64_t>(test::Until(ps->pending.front().due)) <=
                                    static_cast<std::int64_t>(timeout_ms)) {
        const std::int32_t wait = test::Until(ps->pending.front().due);
        // The clock stops at the due time: at 1000, a chunk due at 1003 with a timeout of 50
        // returns at 1003, while a timeout of 2 returns 0 at 1002.
        if (wait > 0) test::g_now.fetch_add(static_cast<std::uint32_t>(wait));
        call.returned = 1;
        ps->reads.push_back(call);
        return 1;
    }
    test::g_now.fetch_add(timeout_ms);
    ps->reads.push_back(call);
    return 0;
}

int socket_send(SerialHandle h, const std::uint8_t* data, std::uint32_t n, std::uint32_t* error) {
    {
        State& s = S();
        std::lock_guard<std::mutex> g(s.mutex);
        PortScript* ps = test::Live(s, h, "socket_send");
        if (ps == nullptr) {
            *error = 9;
            return -1;
        }
        // Zero bytes taken and no error; nothing is recorded and no reply script is used.
        if (ps->writesStalled) return 0;
    }
    // Called after the block above has released the mutex, since serial_write locks it again. A
    // send is taken whole or fails, never in part.
    return serial_write(h, data, n, error) ? static_cast<int>(n) : -1;
}

// Never waits. It joins the chunks already due: with 3 and 5 bytes due and room for 6, it returns
// 6 and leaves 2. A return of 0 means nothing is due; the end of the stream is kSocketEnded.
int socket_receive(SerialHandle h, std::uint8_t* buf, std::uint32_t n, std::uint32_t* error) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mutex);
    PortScript* ps = test::Live(s, h, "socket_receive");
    if (ps == nullptr) {
        *error = 9;
        return -1;
    }
    std::uint32_t k = 0;
    while (k < n && !ps->pending.empty() && test::Until(ps->pending.front().due) <= 0) {
        Pending& p = ps->pending.front();
        if (p.readError != 0 || p.ends) {
            // The error or end stays at the front and is reported by the next call.
            if (k > 0) break;  // the bytes before it first
            // Copied out first, because pop_front destroys the chunk p refers to.
            const bool ends = p.ends;
            *error = p.readError;
            ps->pending.pop_front();
            return ends ? kSocketEnded : -1;
        }
        const std::size_t left = p.bytes.size() - p.offset;
        const std::size_t take = left < n - k ? left : n - k;
        if (take > 0) std::memcpy(buf + k, p.bytes.data() + p.offset, take);
        p.offset += take;
        k += static_cast<std::uint32_t>(take);
        if (p.offset == p.bytes.size()) ps->pending.pop_front();
    }
    return static_cast<int>(k);
}

void socket_close(SerialHandle h) { serial_close(h); }
// The stream tests expect these two numbers in the log: 104 when the far end closes the stream,
// 110 when a write stalls.
std::uint32_t socket_reset_error() { return 104; }
std::uint32_t socket_timeout_error() { return 110; }

void open_error_text(OpenStep, std::uint32_t error, char* out, std::size_t cap) {
    std::snprintf(out, cap, "error %u", static_cast<unsigned>(error));
}

bool serial_purge(SerialHandle h, std::uint32_t* error) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mutex);
    PortScript* ps = test::Live(s, h, "serial_purge");
    if (ps == nullptr) {
        *error = 6;
        return false;
    }
    // Failed purges are counted as well.
    ++ps->purges;
    if (!ps->purgeFailures.empty()) {
        *error = ps->purgeFailures.front();
        // A failing purge drops nothing, so bytes that have arrived can still be read.
        ps->purgeFailures.pop_front();
        return false;
    }
    // What has arrived is dropped; what is still on its way stays due.
    while (!ps->pending.empty() && test::Until(ps->pending.front().due) <= 0) {
        ps->pending.pop_front();
    }
    return true;
}

bool serial_write(SerialHandle h, const std::uint8_t* data, std::uint32_t n, std::uint32_t* error) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mutex);
    PortScript* ps = test::Live(s, h, "serial_write");
    if (ps == nullptr) {
        *error = 6;
        return false;
    }
    // Stamped with the present; a write itself takes no fake time.
    test::WriteCall w{test::Bytes(data, data + n), 0, test::g_now.load()};
    if (!ps->writeFailures.empty()) {
        w.error = ps->writeFailures.front();
        ps->writeFailures.pop_front();
        *error = w.error;
        // A failed write is recorded with its error but starts no reply, so the next script waits
        // for the next successful write.
        ps->writes.push_back(std::move(w));
        return false;
    }
    ps->writes.push_back(std::move(w));
    if (!ps->replies.empty()) {
        test::Schedule(*ps, ps->replies.front());
        ps->replies.pop_front();
    }
    return true;
}

// Returns bytes from one chunk at most, unlike socket_receive, so a scripted split between chunks
// shows up as separate reads. 0 means that the timeout passed.
int serial_read(SerialHandle h, std::uint8_t* buf, std::uint32_t n, std::uint32_t timeout_ms,
                std::uint32_t* error) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mutex);
    PortScript* ps = test::Live(s, h, "serial_read");
    if (ps == nullptr) {
        *error = 6;
        return -1;
    }
    if (n == 0) {
        ADD_FAILURE() << "serial_read asked for 0 bytes";
        *error = 87;
        return -1;
    }
    test::ReadCall call{n, timeout_ms, 0, test::g_now.load()};
    if (!ps->pending.empty() && static_cast<std::int64_t>(test::Until(ps->pending.front().due)) <=
                                    static_cast<std::int64_t>(timeout_ms)) {
        Pending& p = ps->pending.front();
        const std::int32_t wait = test::Until(p.due);
        if (wait > 0) test::g_now.fetch_add(static_cast<std::uint32_t>(wait));
        s.idleZeroReads = 0;
        if (p.readError != 0) {
            *error = p.readError;
            ps->pending.pop_front();
            call.returned = -1;
            ps->reads.push_back(call);
            return -1;
        }
        const std::size_t left = p.bytes.size() - p.offset;
        const std::size_t k = left < n ? left : n;
        if (k > 0) std::memcpy(buf, p.bytes.data() + p.offset, k);
        p.offset += k;
        if (p.offset == p.bytes.size()) ps->pending.pop_front();
        call.returned = static_cast<int>(k);
        ps->reads.push_back(call);
        return call.returned;
    }
    // Nothing falls due in time, so the full timeout is spent.
    test::g_now.fetch_add(timeout_ms);
    ps->reads.push_back(call);
    // A loop that keeps reading without waiting would never see the clock move.
    if (timeout_ms == 0 && ++s.idleZeroReads > 100000) {
        // Returning an error gives the loop a way out, so the test fails instead of hanging.
        ADD_FAILURE() << "the receive loop keeps reading with no wait";
        *error = 31;
        return -1;
    }
    return 0;
}

void serial_close(SerialHandle h) {
    State& s = S();
    std::lock_guard<std::mutex> g(s.mutex);
    auto it = s.handles.find(h.value);
    if (it == s.handles.end()) {
        ADD_FAILURE() << "serial_close on a handle that is not open (" << h.value << ")";
        return;
    }
    // Looked up before the erase below, which invalidates the iterator. Queued scripts survive the
    // close and serve the next opening.
    PortScript& ps = s.ports[it->second];
    ++ps.closes;
    ps.live = -1;
    s.handles.erase(it);
}

// The Windows error numbers the core tells apart.
ErrorKind classify_error(std::uint32_t error) {
    // The serial functions' 6 for a dead handle is InvalidHandle here, while the socket functions'
    // 9, 104 and 110 all fall under Other.
    switch (error) {
    case 5: return ErrorKind::AccessDenied;
    case 6: return ErrorKind::InvalidHandle;
    case 31: return ErrorKind::GenFailure;
    default: return ErrorKind::Other;
    }
}

// The same clock that the waits above move, so time measured with it passes without real waiting.
std::uint32_t tick_ms() { return test::g_now.load(); }

}  // namespace platform
}  // namespace zm
