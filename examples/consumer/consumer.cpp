// Uses an installed zetmotion from C++: calls that need no drive, with the
// answers they must give. Exit 0 when all are as expected.
#include <zetmotion.h>

#include <cstdio>

int main() {
    int failures = 0;
    auto expect = [&](const char* what, long got, long want) {
        if (got != want) {
            std::printf("%s gave %ld, not %ld\n", what, got, want);
            ++failures;
        }
    };
    int32_t pos = 42;
    // No port is open: the drive functions say so, and leave the output alone.
    expect("ZET_GetActualPos", ZET_GetActualPos(1, 1, &pos), RETURN_NO_PORT_OPEN);
    expect("the untouched output", pos, 42);
    expect("ZET_AttachSlave", ZET_AttachSlave(1, 1), 0);
#if !defined(_WIN32)
    expect("ZET_SetPortDevice(empty)", ZET_SetPortDevice(7, ""), 0);
    expect("ZET_SetPortDevice", ZET_SetPortDevice(7, "/nonexistent/zetmotion-consumer"), 1);
    ZET_EnableLog(0);
    expect("ZET_OpenPort(missing device)", ZET_OpenPort(7, 115200), 0);
#endif
    std::printf("zetmotion consumer: %s\n", failures == 0 ? "ok" : "FAILED");
    return failures == 0 ? 0 : 1;
}
