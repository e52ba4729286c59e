/* A plain C application of zetmotion.dll: built with the public header and
 * linked with the import library, so the calls go through the import table to
 * the exported names, plain and decorated. Runs against the drive simulator on
 * COM3 (COM9 has no device); the logs land in the current directory. */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "zetmotion.h"

static int failures = 0;

#define CHECK(cond)                                                                   \
    do {                                                                              \
        if (!(cond)) {                                                                \
            fprintf(stderr, "%s:%d: FAILED: CHECK(%s)\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                               \
        }                                                                             \
    } while (0)

static int file_contains(const wchar_t* path, const char* text) {
    static char buf[65536];
    size_t n;
    FILE* f = _wfopen(path, L"rb");
    if (!f) return 0;
    n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    return strstr(buf, text) != NULL;
}

int main(int argc, char** argv) {
    uint16_t word = 0xAAAA, r16 = 0;
    uint32_t dword = 0, r32 = 0;
    int32_t param = 0;

    if (argc > 1 && strcmp(argv[1], "--list") == 0) {
        printf("import_library_calls\n");
        return 0;
    }

    /* _ZET_SetLogFileName@4 reaches the function: the base name changes. */
    CHECK(ZET_SetLogFileName(L"") == 0);
    CHECK(ZET_SetLogFileName(L"Implib") == 1);
    CHECK(ZET_OpenPort(9, 9600) == 0);
    CHECK(file_contains(L"Implib_Port9.txt", "OpenPort(P9) CreatFile failed. (Last Error 2)"));

    CHECK(ZET_OpenPort(3, 9600) == 1);
    CHECK(ZET_AttachSlave(3, 1) == 1);
    CHECK(ZET_AttachSlave(3, 2) == 1);
    CHECK(ZET_SetParameter(3, 1, 11, -70000) == RETURN_OK);
    CHECK(ZET_SetParameter(3, 2, 11, 80000) == RETURN_OK);
    CHECK(ZET_ReadDwordRegister(3, 1, 5022, &dword) == RETURN_OK);
    CHECK(dword == (uint32_t)-70000);
    CHECK(ZET_ReadWordRegister(3, 2, 5023, &word) == RETURN_OK);
    CHECK(word == (80000 & 0xFFFF));
    /* Seven arguments through a decorated export: every one arrives. */
    CHECK(ZET_Drive2Function(3, 2, 0x21, 0x0043, 41, &r16, &r32) == RETURN_OK);
    CHECK(r16 == 0x2143);
    CHECK(r32 == 42);
    CHECK(ZET_Drive2SetParam(3, 1, 12, 1234) == RETURN_OK);
    CHECK(ZET_GetParameter(3, 1, 12, &param) == RETURN_OK);
    CHECK(param == 1234);

    /* _ZET_DetachSlave@8: the port closes with its last slave. */
    ZET_DetachSlave(3, 1);
    word = 0xAAAA;
    CHECK(ZET_ReadWordRegister(3, 1, 5023, &word) == RETURN_INVALID_SLAVE);
    ZET_DetachSlave(3, 2);
    CHECK(ZET_ReadWordRegister(3, 2, 5023, &word) == RETURN_NO_PORT_OPEN);
    CHECK(word == 0xAAAA);
    CHECK(file_contains(L"Implib_Port3.txt", "ClosePort(P3) Port closed"));

    printf("%s\n",
           failures == 0 ? "[  OK  ] import_library_calls" : "[ FAIL ] import_library_calls");
    return failures == 0 ? 0 : 1;
}
