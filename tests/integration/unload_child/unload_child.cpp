// A program for the unload tests: it uses the library the way an application
// does and then ends with ports still open, leaving the closing to the
// library's unload. Built twice: linked to libzetmotion, and (ZM_CHILD_DLOPEN)
// loading it with dlopen, which adds the mode that unloads it with dlclose.
//
//   open <log folder> <script>   script: N opens port N, N:S also attaches drive S on
//                                it, -N closes it; returns from main
//   exit-busy <log folder>       port 3 busy in a long command on a silent drive and
//                                port 4 idle when main calls exit()
//   none <folder>                never opens a port
//   dlclose <log folder> <copy>  port 3 open, dlclose, copies port 3's log to <copy>
//
// Exit status 0 when everything the program checks itself held.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "zetmotion.h"
#include "zetsim/simulator.h"

#if defined(ZM_CHILD_DLOPEN)
#include <dlfcn.h>
#endif

namespace {

struct Api {
    int32_t (*SetLogPath)(const wchar_t*);
    void (*SetLogLevel)(int32_t);
    int32_t (*SetPortDevice)(int32_t, const char*);
    int32_t (*OpenPort)(int32_t, uint32_t);
    void (*Close)(int32_t);
    int32_t (*AttachSlave)(int32_t, int32_t);
    int32_t (*EraseFLASH)(int32_t, int32_t);
    int32_t (*GetActualPos)(int32_t, int32_t, int32_t*);
    void (*PrintCustomLog)(int32_t, int32_t, const wchar_t*);
};

Api g_api;

#if defined(ZM_CHILD_DLOPEN)
void* g_library = nullptr;

template <class F>
bool Resolve(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(g_library, name));
    return f != nullptr;
}

bool Load() {
    g_library = dlopen(ZM_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (g_library == nullptr) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return false;
    }
    return Resolve(g_api.SetLogPath, "ZET_SetLogPath") &&
           Resolve(g_api.SetLogLevel, "ZET_SetLogLevel") &&
           Resolve(g_api.SetPortDevice, "ZET_SetPortDevice") &&
           Resolve(g_api.OpenPort, "ZET_OpenPort") && Resolve(g_api.Close, "ZET_Close") &&
           Resolve(g_api.AttachSlave, "ZET_AttachSlave") &&
           Resolve(g_api.EraseFLASH, "ZET_EraseFLASH") &&
           Resolve(g_api.GetActualPos, "ZET_GetActualPos") &&
           Resolve(g_api.PrintCustomLog, "ZET_PrintCustomLog");
}
#else
bool Load() {
    g_api = Api{ZET_SetLogPath,  ZET_SetLogLevel, ZET_SetPortDevice, ZET_OpenPort,      ZET_Close,
                ZET_AttachSlave, ZET_EraseFLASH,  ZET_GetActualPos,  ZET_PrintCustomLog};
    return true;
}
#endif

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The devices stay until the process ends: the library closes its ports after
// main has returned. Reachable through this table, so leak checkers do not
// count them.
zetsim::Bus* g_buses[256];

zetsim::Bus& BusFor(int port) {
    if (g_buses[port] == nullptr) {
        g_buses[port] = new zetsim::Bus;
        g_buses[port]->start();
    }
    return *g_buses[port];
}

int Fail(const char* what) {
    std::fprintf(stderr, "unload_child: %s\n", what);
    return 2;
}

bool UseFolder(const std::string& dir) { return g_api.SetLogPath(Wide(dir).c_str()) == 1; }

bool Open(int port) {
    return g_api.SetPortDevice(port, BusFor(port).device_path().c_str()) == 1 &&
           g_api.OpenPort(port, 115200) == 1;
}

int RunOpen(int argc, char** argv) {
    if (!UseFolder(argv[2])) return Fail("log folder refused");
    for (int i = 3; i < argc; ++i) {
        const int n = std::atoi(argv[i]);
        const char* slave = std::strchr(argv[i], ':');
        if (n < 0) {
            g_api.Close(-n);
            continue;
        }
        if (slave != nullptr) BusFor(n).add_drive(static_cast<uint8_t>(std::atoi(slave + 1)));
        if (!Open(n)) return Fail("port did not open");
        if (slave != nullptr && g_api.AttachSlave(n, std::atoi(slave + 1)) != 1) {
            return Fail("slave not attached");
        }
    }
    return 0;
}

int RunExitBusy(char** argv) {
    if (!UseFolder(argv[2])) return Fail("log folder refused");
    zetsim::Bus& bus = BusFor(3);
    zetsim::Drive& drive = bus.add_drive(1);
    if (!Open(3) || g_api.AttachSlave(3, 1) != 1 || !Open(4)) return Fail("ports did not open");
    zetsim::Faults silent;
    silent.silent = true;
    drive.set_faults(silent);
    bus.clear_requests();
    // Waits up to 80 s for the drive that no longer answers.
    std::thread([] { g_api.EraseFLASH(3, 1); }).detach();
    // Keeps walking the port list and taking the registry lock while the
    // process ends.
    std::thread([] {
        for (;;) {
            int32_t position = 0;
            g_api.GetActualPos(5, 1, &position);
            g_api.Close(5);
            g_api.PrintCustomLog(5, 0, L"late");
        }
    }).detach();
    if (!bus.wait_for_requests(1, 10000)) return Fail("the long command did not start");
    std::exit(0);
}

int RunNone(char** argv) {
    // Every folder a log could go to is this one.
    if (chdir(argv[2]) != 0 || setenv("XDG_STATE_HOME", argv[2], 1) != 0) return Fail("folder");
    g_api.SetLogLevel(3);
    g_api.PrintCustomLog(3, 0, L"no port");
    int32_t position = 0;
    if (g_api.GetActualPos(3, 1, &position) != RETURN_NO_PORT_OPEN) return Fail("a port is open");
    g_api.Close(3);
    return 0;
}

#if defined(ZM_CHILD_DLOPEN)
// The leak checker's switches, present only in builds with it.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

int RunDlclose(char** argv) {
    const std::string dir = argv[2];
    // The library keeps its registry and log settings until the process ends,
    // on purpose (threads may still call it then); once dlclose has unmapped it,
    // nothing points to them any more. Not counted as leaks.
    if (__lsan_disable != nullptr) __lsan_disable();
    if (!Load()) return Fail("library not loaded");
    if (!UseFolder(dir) || !Open(3)) return Fail("port did not open");
    if (dlclose(g_library) != 0) return Fail("dlclose failed");
    if (__lsan_enable != nullptr) __lsan_enable();
    if (dlopen(ZM_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr) return Fail("still loaded");
    std::ifstream in(dir + "/Modbus_Logfile_Port3.txt", std::ios::binary);
    std::ofstream out(argv[3], std::ios::binary);
    out << in.rdbuf();
    out.close();
    // Loaded again, the library finds the device free once more.
    if (!Load() || !UseFolder(dir) || !Open(3)) return Fail("port did not open again");
    return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Fail("usage: unload_child <mode> <folder> ...");
    const std::string mode = argv[1];
#if defined(ZM_CHILD_DLOPEN)
    if (mode == "dlclose" && argc >= 4) return RunDlclose(argv);
#endif
    if (!Load()) return Fail("library not loaded");
    if (mode == "open") return RunOpen(argc, argv);
    if (mode == "exit-busy") return RunExitBusy(argv);
    if (mode == "none") return RunNone(argv);
    return Fail("unknown mode");
}
