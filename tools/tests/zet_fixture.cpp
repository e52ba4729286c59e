/*
 * Runs the zet binary as a child process against a simulated bus living in the test process. The
 * constructor builds the bus with its drives and starts it; the run helpers then put arguments and
 * environment together and launch the child in the temporary folder. Faults armed by a test wait
 * in a mutex-guarded block shared with the bus's trace callback, which hands them to the drive
 * when the matching request passes.
 */
#include "zet_fixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

namespace zettest {

const char* ZetPath() { return ZET_BINARY; }

int ClosedLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    // sin_port stays 0 from the initialiser, so the kernel picks a free port and getsockname reads
    // it back.
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        if (fd >= 0) close(fd);
        return 0;
    }
    // From here on the port is not reserved: another process may take it before the caller uses
    // it.
    close(fd);
    return ntohs(a.sin_port);
}

// Faults waiting for the slave's next identification request.
struct ZetTest::Pending {
    std::mutex lock;
    // -1 means nothing is armed; no slave number on the bus equals it.
    int slave = -1;
    zetsim::Faults faults;
    zetsim::Bus* bus = nullptr;
};

ZetTest::ZetTest() : pending_(std::make_shared<Pending>()) {
    zetsim::BusOptions options;
    // The callback holds its own reference to the block, not the fixture's this pointer, so the
    // block lives as long as either needs it.
    std::shared_ptr<Pending> pending = pending_;
    options.trace = [pending](const zetsim::Request& r) {
        std::lock_guard<std::mutex> g(pending->lock);
        if (r.function != 0x11 || r.slave != pending->slave || pending->bus == nullptr) return;
        if (zetsim::Drive* d = pending->bus->drive(r.slave)) d->set_faults(pending->faults);
        // Disarms after one hit; the faults themselves stay set on the drive.
        pending->slave = -1;
    };
    bus_.reset(new zetsim::Bus(options));
    {
        // The callback had to be in the options before the bus existed, so the pointer is filled
        // in afterwards, still before start().
        std::lock_guard<std::mutex> g(pending_->lock);
        pending_->bus = bus_.get();
    }
    bus_->add_drive(1);
    bus_->add_drive(2);
    bus_->start();
}

ZetTest::~ZetTest() {
    // Stops before locking, so the lock is not held while a last trace callback may still want it.
    bus_->stop();
    std::lock_guard<std::mutex> g(pending_->lock);
    pending_->bus = nullptr;
}

std::vector<std::string> ZetTest::Env() const {
    // No KESTRAV folder there, so the logs land in zet's own folder dir_/zet/.
    // No config file, no runtime folder and none of the ZET_ defaults either.
    return {"XDG_STATE_HOME=" + dir_.path(),
            "HOME=" + dir_.path(),
            "XDG_CONFIG_HOME=" + dir_.path(),
            "XDG_RUNTIME_DIR=" + dir_.path(),
            "ZET_DEVICE=",
            "ZET_PORT=",
            "ZET_BAUD=",
            "ZET_SLAVE="};
}

// Room in every reply budget for a loaded machine (sanitizers, two cores, other
// suites), which can hold the simulator's thread off for longer than a drive's
// budget: a test that measures the budgets passes its own --latency 0.
const char* const kLoadRoomMs = "400";

Outcome ZetTest::Zet(const std::vector<std::string>& args, unsigned deadlineMs,
                     const std::vector<std::string>& env) {
    std::vector<std::string> all = {"--device", bus_->device_path(), "--latency", kLoadRoomMs};
    // The test's words come last, so a --latency of its own follows the default one.
    all.insert(all.end(), args.begin(), args.end());
    return ZetBare(all, deadlineMs, "", env);
}

Outcome ZetTest::ZetBare(const std::vector<std::string>& args, unsigned deadlineMs,
                         const std::string& stdinFile, const std::vector<std::string>& env) {
    std::vector<std::string> argv = {ZetPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> all = Env();
    for (const std::string& e : env) {
        // The name keeps its '=', so "ZET_PORT=2" replaces "ZET_PORT=" but no longer name that
        // merely starts alike. An entry must contain '=': without it npos + 1 wraps to 0, and the
        // empty name matches every entry.
        const std::string name = e.substr(0, e.find('=') + 1);
        for (std::string& have : all)
            if (have.compare(0, name.size(), name) == 0) have = e;
        // Adds a variable the base list lacks; one replaced above is found here and not added
        // twice.
        if (std::find(all.begin(), all.end(), e) == all.end()) all.push_back(e);
    }
    Child c(argv, dir_.path(), all, stdinFile);
    return c.Wait(deadlineMs);
}

// Returns while zet is still running; the caller owns the child and ends or awaits it.
std::unique_ptr<Child> ZetTest::Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {ZetPath(), "--device", bus_->device_path(), "--latency",
                                     kLoadRoomMs};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::unique_ptr<Child>(new Child(argv, dir_.path(), Env()));
}

void ZetTest::FaultsAfterAttach(int slave, const zetsim::Faults& faults) {
    std::lock_guard<std::mutex> g(pending_->lock);
    pending_->slave = slave;
    pending_->faults = faults;
}

std::vector<zetsim::Request> ZetTest::RequestsOf(uint8_t function) {
    // Lets the bus go idle first, so a request still in progress is not missed in the list.
    bus_->wait_idle(5000);
    std::vector<zetsim::Request> out;
    for (const zetsim::Request& r : bus_->requests())
        if (r.function == function) out.push_back(r);
    return out;
}

}  // namespace zettest
