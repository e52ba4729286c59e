// The library's load and unload.
//
// Load: the registry is created while the library's static objects are built,
// before any exported function can be called. The log settings need no step of
// their own: the numbers are constants, and the folder and name are built on
// first use and never destroyed.
//
// Unload: the destructor of one static object closes every open port, from the
// front of the list to the back, each with its closing lines and "LOG CLOSE".
// It runs when the library is unloaded or the process ends: at process detach
// of the DLL on Windows (the runtime runs a DLL's static destructors then), and
// at dlclose or exit() on POSIX. The registry object itself stays, empty, so a
// call made afterwards by a thread that is still running answers
// RETURN_NO_PORT_OPEN; the log settings, never destroyed, outlast the ports.
//
// Threads at the end of a process: Windows stops them before the teardown,
// possibly while they hold a lock (a mutex object is then abandoned and counts
// as acquired); on POSIX they are still running during exit(), possibly inside
// a command that waits up to 80 s for a silent drive. So the teardown never
// waits without limit: all its waits together last at most kUnloadBudgetMs, and
// a port whose command lock cannot be had in time is let go without its closing
// lines. Its file is then closed by the system.
#include "registry/modbus_master.h"

namespace zm {
namespace registry {

namespace {

constexpr std::uint32_t kUnloadBudgetMs = 2000;

// Milliseconds left of a budget that started at start.
std::uint32_t Left(std::uint32_t start, std::uint32_t budgetMs) {
    const std::uint32_t spent = platform::tick_ms() - start;
    return spent >= budgetMs ? 0 : budgetMs - spent;
}

struct LibraryLifetime {
    LibraryLifetime() { Registry(); }
    ~LibraryLifetime() { Registry().RemoveAllPortsAtUnload(kUnloadBudgetMs); }
};

LibraryLifetime g_lifetime;

}  // namespace

void CModbusMaster::RemoveAllPortsAtUnload(std::uint32_t budgetMs) noexcept {
    const std::uint32_t start = platform::tick_ms();
    // Without the registry lock the ports are closed all the same: the list lock
    // guards the list, and each port's command lock its channel.
    const bool registryHeld = registryLock_.try_lock_for(Left(start, budgetMs));
    for (;;) {
        PortRef front;
        if (!listLock_.try_lock_for(Left(start, budgetMs))) break;
        if (!ports_.empty()) {
            front = ports_.front();  // copying a shared reference does not throw
            ports_.erase(ports_.begin());
            // A look-up cut off inside the slot leaves it holding its
            // reference; the port then counts as still held, below.
            Withdraw(front->PortNumber(), Left(start, budgetMs));
        }
        listLock_.unlock();
        if (!front) break;
        platform::QueuedMutex& command = front->CommandLock();
        if (command.try_lock_for(Left(start, budgetMs))) {
            front->ClosePort();
            command.unlock();
        }
        // The port object goes here, with its "LOG CLOSE", unless a call still
        // holds it. Such a call may never return (Windows stops the threads of
        // an ending process where they are), so its log is closed now; a line
        // the call writes later opens the file again.
        if (front.use_count() > 1) front->Log().CloseFileAtUnload(Left(start, budgetMs));
    }
    if (registryHeld) registryLock_.unlock();
}

}  // namespace registry
}  // namespace zm
