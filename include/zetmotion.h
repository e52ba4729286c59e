/*
 * zetmotion: commands servo drives over serial lines (Modbus RTU master).
 *
 * Results. Every drive function returns a result code: RETURN_OK (0) or one of
 * the RETURN_ codes below. Output arguments are written only on RETURN_OK; on any
 * other result the caller's variables keep what they held. An output pointer
 * passed as null is never written through: the value is simply not stored and
 * the result is the same. The port and slave functions answer 1 (yes) or 0 (no),
 * or nothing.
 *
 * Arguments. A port number n names the serial port COMn on Windows; on POSIX it
 * names the device set with ZET_SetPortDevice, else /dev/ttyS<n-1>. Port and
 * slave numbers travel in 32-bit arguments of which only the low 8 bits count.
 * Slave numbers 0 to 30 can be attached. Values pass through unscaled: they are
 * the drive's own integers.
 *
 * Threads. Any thread may call any function at any time. Calls on one port run
 * one command after another, in the order they were made: a call waits at most
 * for the commands that were already waiting or running when it was made (so a
 * stop from one thread never waits behind another thread's polling loop). Calls
 * on different ports run in parallel. The library starts no thread of its own.
 *
 * Logs. Each open port writes a text log: by default Modbus_Logfile_Port<n>.txt
 * in <application data>\KESTRAV\Pellarino\ on Windows, and in
 * $XDG_STATE_HOME/KESTRAV/Pellarino/ (else ~/.local/state/KESTRAV/Pellarino/) on
 * POSIX, when that folder exists; otherwise in the current directory. See
 * ZET_SetLogPath, ZET_SetLogFileName, ZET_EnableLog and ZET_SetLogLevel.
 *
 * Drive command words, written to the drive's command registers:
 *   ZET_STORE_WORD (0x5A5A)      saves parameters or the position table to ROM
 *   ZET_LOAD_WORD (0xA5A5)       reloads the assignment maps or the position table from ROM
 *   ZET_ID_UNLOCK_WORD (0x1E55)  unlocks the slave number register before a change
 */
/* The header is laid out by hand: its tables line up for readers. */
/* clang-format off */
#ifndef ZETMOTION_H
#define ZETMOTION_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define ZET_CALL __stdcall
#else
#define ZET_CALL
#endif

#if defined(_WIN32)
#if defined(ZETMOTION_BUILD)
/* The export table comes from src/api/zetmotion.def alone; dllexport would add
 * names it does not list. */
#define ZET_API
#else
#define ZET_API __declspec(dllimport)
#endif
#elif defined(ZETMOTION_BUILD)
#define ZET_API __attribute__((visibility("default")))
#else
#define ZET_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- result codes */
#define RETURN_OK                 0   /* success */
#define RETURN_NO_PORT_OPEN       1   /* no port is open at all */
#define RETURN_INVALID_PORT       2   /* ports are open, but not this one */
#define RETURN_INVALID_SLAVE      3   /* slave number above 30, or not attached */
#define RETURN_DISCONNECTED       5   /* channel closed, or a purge, write or read failed */
#define RETURN_R_NORESPONSE       6   /* no complete reply within the reply budget */
#define RETURN_A_CORRUPTRECVDATA  7   /* reply CRC mismatch */
#define RETURN_R_DATAOVERFLOW     8   /* reply longer than the 512-byte receive buffer */
#define RETURN_R_RECVFILEERROR    9   /* internal: read failure, returned as 5 */
#define RETURN_A_INCORRECTTARGET  10  /* the line kept delivering replies from another
                                         slave, for another function or to another
                                         request (a read's byte count, a write's echo
                                         that differs), 31 of them or for four reply
                                         budgets: the wait ended */
#define RETURN_A_RECVNOTENOUGH    11  /* reserved; never returned */
#define RETURN_COMMAND_ERROR      130 /* the drive answered with a Modbus exception; also
                                         a request the library refuses to send (see
                                         ZET_PosTableReadOneItem, ZET_WriteFLASH) */

/* ---------------------------------------------------------------- command words */
#define ZET_STORE_WORD      0x5A5A
#define ZET_LOAD_WORD       0xA5A5
#define ZET_ID_UNLOCK_WORD  0x1E55

/* ---------------------------------------------------------------- records */
#pragma pack(push, 2)

/* One position-table item: 58 bytes in host byte order. The byte offset of a
 * field is its selector in ZET_PosTableReadOneItem / ZET_PosTableWriteOneItem. */
typedef struct ZET_PosTableItem {
    int32_t  dw0;   /* offset 0 */
    int32_t  dw4;   /* offset 4 */
    int32_t  dw8;   /* offset 8 */
    uint16_t w12, w14, w16, w18, w20, w22, w24, w26, w28, w30, w32, w34, w36, w38;
    int32_t  dw40;  /* offset 40 */
    uint16_t w44;
    uint16_t w46;
    int32_t  dw48;  /* offset 48 */
    int32_t  dw52;  /* offset 52 */
    uint16_t w56;   /* offset 56 */
} ZET_PosTableItem;

/* A drive's identity and information block: 70 bytes (ZET_GetSlaveInfoEx). */
typedef struct ZET_SlaveInfo {
    uint16_t reg4Low;        /* offset 0: low byte of register 4 */
    uint16_t reg4High;       /* offset 2: high byte of register 4 */
    uint16_t reg5Low;        /* offset 4: low byte of register 5 */
    uint16_t reg5High;       /* offset 6: high byte of register 5 */
    uint8_t  text[30];       /* offset 8: registers 20 to 34, high byte first */
    uint16_t identity;       /* offset 38: identity word of the 0x11 reply */
    uint16_t reg8;           /* offset 40 */
    uint8_t  tail[6];        /* offset 42: registers 37 to 39, high byte first */
    uint8_t  reserved[14];   /* offset 48: always 0 */
    uint16_t reg9;           /* offset 62 */
    uint16_t reg10;          /* offset 64 */
    uint16_t reg11;          /* offset 66 */
    uint16_t reg6;           /* offset 68 */
} ZET_SlaveInfo;

#pragma pack(pop)

typedef char zet_item_record_is_58_bytes[(sizeof(ZET_PosTableItem) == 58) ? 1 : -1];
typedef char zet_slave_info_is_70_bytes[(sizeof(ZET_SlaveInfo) == 70) ? 1 : -1];

/* ---------------------------------------------------------------- ports and slaves */

/* Opens port n at the baud rate (8N1). 1: open (also when it already was; the
 * second baud rate is then ignored), 0: the device did not open. */
ZET_API int32_t ZET_CALL ZET_OpenPort(int32_t port, uint32_t baud);
/* Closes port n with its closing lines; nothing for a port that is not open. */
ZET_API void ZET_CALL ZET_Close(int32_t port);
/* Opens port n and attaches every slave 0 to 30 that answers. 1: at least one
 * slave attached; 0: none (the port is then closed), also when the port was
 * open but its line cannot be reopened. */
ZET_API int32_t ZET_CALL ZET_Connect(int32_t port, uint32_t baud);
/* Attaches one slave that answers the identification request (reopens a channel
 * closed by a failure first). 1: attached or answered, 0: otherwise - and 0
 * whenever the line cannot be reopened, even for a slave still attached.
 * The reattach rule: after RETURN_DISCONNECTED every command on the port
 * answers 5 until this call has reopened the line; call it until it answers 1,
 * then go on. (A network line that lost a reply is connected again by the
 * library itself before the next request; 5 means that failed too.) */
ZET_API int32_t ZET_CALL ZET_AttachSlave(int32_t port, int32_t slave);
/* Detaches one slave; the port is closed once no slave is attached.
 * Windows export: _ZET_DetachSlave@8. */
ZET_API void ZET_CALL ZET_DetachSlave(int32_t port, int32_t slave);
/* 1 when the slave is attached and answered the identification request now. */
ZET_API int32_t ZET_CALL ZET_IsSlaveExist(int32_t port, int32_t slave);

/* ---------------------------------------------------------------- status and position */

/* Axis status flags (registers 1000-1001). */
ZET_API int32_t ZET_CALL ZET_GetAxisStatus(int32_t port, int32_t slave, uint32_t* axisStatus);
/* One snapshot of the status block 1000-1015. */
ZET_API int32_t ZET_CALL ZET_GetAllStatus(int32_t port, int32_t slave, uint32_t* inputs,
                                          uint32_t* outputs, uint32_t* axisStatus,
                                          int32_t* commandPos, int32_t* actualPos,
                                          int32_t* posError, int32_t* actualVel,
                                          uint16_t* statusWord);
ZET_API int32_t ZET_CALL ZET_GetCommandPos(int32_t port, int32_t slave, int32_t* commandPos);
ZET_API int32_t ZET_CALL ZET_GetActualPos(int32_t port, int32_t slave, int32_t* actualPos);
ZET_API int32_t ZET_CALL ZET_GetPosError(int32_t port, int32_t slave, int32_t* posError);
ZET_API int32_t ZET_CALL ZET_GetActualVel(int32_t port, int32_t slave, int32_t* actualVel);
/* Alarm type (low 8 bits of register 1017); alarmType may be null. */
ZET_API int32_t ZET_CALL ZET_GetAlarmType(int32_t port, int32_t slave, uint8_t* alarmType);
/* Asks the drive to clear its position. */
ZET_API int32_t ZET_CALL ZET_ClearPosition(int32_t port, int32_t slave);

/* ---------------------------------------------------------------- motion */

ZET_API int32_t ZET_CALL ZET_MoveStop(int32_t port, int32_t slave);
ZET_API int32_t ZET_CALL ZET_EmergencyStop(int32_t port, int32_t slave);
/* Starts the origin search. */
ZET_API int32_t ZET_CALL ZET_MoveOriginSingleAxis(int32_t port, int32_t slave);
ZET_API int32_t ZET_CALL ZET_MoveSingleAxisAbsPos(int32_t port, int32_t slave, int32_t position,
                                                  uint32_t velocity);
ZET_API int32_t ZET_CALL ZET_MoveSingleAxisIncPos(int32_t port, int32_t slave, int32_t position,
                                                  uint32_t velocity);
/* Moves towards a limit; direction: low 8 bits sent. */
ZET_API int32_t ZET_CALL ZET_MoveToLimit(int32_t port, int32_t slave, uint32_t velocity,
                                         int32_t direction);
ZET_API int32_t ZET_CALL ZET_MoveVelocity(int32_t port, int32_t slave, uint32_t velocity,
                                          int32_t direction);
/* Starts (run != 0) or stops the trigger output. */
ZET_API int32_t ZET_CALL ZET_TriggerOutput_RunA(int32_t port, int32_t slave, int32_t run,
                                                int32_t value1, uint32_t value2,
                                                uint32_t value3);
/* Trigger output status (low 8 bits of register 2046); status may be null. */
ZET_API int32_t ZET_CALL ZET_TriggerOutput_Status(int32_t port, int32_t slave, uint8_t* status);
/* Push move with its nine values A to I. */
ZET_API int32_t ZET_CALL ZET_MovePush(int32_t port, int32_t slave, uint32_t a, uint32_t b,
                                      int32_t c, uint32_t d, uint32_t e, uint32_t f,
                                      uint32_t g, int32_t h, uint32_t i);
/* Push status (low 8 bits of register 1016); status may be null. */
ZET_API int32_t ZET_CALL ZET_GetPushStatus(int32_t port, int32_t slave, uint8_t* status);

/* ---------------------------------------------------------------- parameters and servo */

/* Saves all parameters to the drive's ROM (waits up to 5 s). */
ZET_API int32_t ZET_CALL ZET_SaveAllParameters(int32_t port, int32_t slave);
/* Working parameter p (low 8 bits). */
ZET_API int32_t ZET_CALL ZET_SetParameter(int32_t port, int32_t slave, int32_t parameter,
                                          int32_t value);
ZET_API int32_t ZET_CALL ZET_GetParameter(int32_t port, int32_t slave, int32_t parameter,
                                          int32_t* value);
/* Stored (ROM) value of parameter p. */
ZET_API int32_t ZET_CALL ZET_GetROMParameter(int32_t port, int32_t slave, int32_t parameter,
                                             int32_t* value);
/* Servo on when the low 8 bits of on are non-zero, else off. */
ZET_API int32_t ZET_CALL ZET_ServoEnable(int32_t port, int32_t slave, int32_t on);
ZET_API int32_t ZET_CALL ZET_ServoAlarmReset(int32_t port, int32_t slave);

/* ---------------------------------------------------------------- digital I/O and maps */

ZET_API int32_t ZET_CALL ZET_GetIOInput(int32_t port, int32_t slave, uint32_t* inputs);
/* Output register index 0 to 8 gets the low 16 bits of value; above 8 nothing is
 * sent and the result is RETURN_OK. */
ZET_API int32_t ZET_CALL ZET_SetIOOutput(int32_t port, int32_t slave, int32_t index,
                                         int32_t value);
ZET_API int32_t ZET_CALL ZET_GetIOOutput(int32_t port, int32_t slave, uint32_t* outputs);
/* Entry n (low 8 bits) of the input map; value and byte may be null. */
ZET_API int32_t ZET_CALL ZET_GetInputAssignMap(int32_t port, int32_t slave, int32_t entry,
                                               uint32_t* value, uint8_t* byte);
ZET_API int32_t ZET_CALL ZET_GetOutputAssignMap(int32_t port, int32_t slave, int32_t entry,
                                                uint32_t* value, uint8_t* byte);
ZET_API int32_t ZET_CALL ZET_SetInputAssignMap(int32_t port, int32_t slave, int32_t entry,
                                               uint32_t value, int32_t byte);
ZET_API int32_t ZET_CALL ZET_SetOutputAssignMap(int32_t port, int32_t slave, int32_t entry,
                                                uint32_t value, int32_t byte);
/* Reloads both assignment maps from ROM. */
ZET_API int32_t ZET_CALL ZET_IOAssignMapReadROM(int32_t port, int32_t slave);

/* ---------------------------------------------------------------- position table */

/* Whole item i; item may be null (read: nothing stored; write: 32 zero registers). */
ZET_API int32_t ZET_CALL ZET_PosTableReadItem(int32_t port, int32_t slave, int32_t itemNo,
                                              ZET_PosTableItem* item);
ZET_API int32_t ZET_CALL ZET_PosTableWriteItem(int32_t port, int32_t slave, int32_t itemNo,
                                               const ZET_PosTableItem* item);
/* Saves the table to ROM / reloads it from ROM. */
ZET_API int32_t ZET_CALL ZET_PosTableWriteROM(int32_t port, int32_t slave);
ZET_API int32_t ZET_CALL ZET_PosTableReadROM(int32_t port, int32_t slave);
/* Runs item (low 16 bits). */
ZET_API int32_t ZET_CALL ZET_PosTableRunItem(int32_t port, int32_t slave, int32_t itemNo);
/* One field, chosen by its byte offset in ZET_PosTableItem (low 16 bits of
 * selector). A selector that names no field sends nothing and returns
 * RETURN_COMMAND_ERROR. */
ZET_API int32_t ZET_CALL ZET_PosTableReadOneItem(int32_t port, int32_t slave, int32_t itemNo,
                                                 int32_t selector, int32_t* value);
ZET_API int32_t ZET_CALL ZET_PosTableWriteOneItem(int32_t port, int32_t slave, int32_t itemNo,
                                                  int32_t selector, int32_t value);
/* Runs one item alone: run mode 3 when flag != 0, else 2. */
ZET_API int32_t ZET_CALL ZET_PosTableSingleRunItem(int32_t port, int32_t slave, int32_t flag,
                                                   int32_t itemNo);

/* ---------------------------------------------------------------- raw registers, identity */

/* Windows exports: _ZET_ReadWordRegister@16, _ZET_ReadDwordRegister@16, _ZET_SetIDValue@16. */
ZET_API int32_t ZET_CALL ZET_ReadWordRegister(int32_t port, int32_t slave, int32_t reg,
                                              uint16_t* value);
ZET_API int32_t ZET_CALL ZET_ReadDwordRegister(int32_t port, int32_t slave, int32_t reg,
                                               uint32_t* value);
/* Gives the drive the slave number newSlave (low 8 bits); the library keeps it
 * attached under the old number. */
ZET_API int32_t ZET_CALL ZET_SetIDValue(int32_t port, int32_t slave, int32_t newSlave,
                                        int32_t unused);
/* Identity and information block; info may be null. */
ZET_API int32_t ZET_CALL ZET_GetSlaveInfoEx(int32_t port, int32_t slave, ZET_SlaveInfo* info);

/* ---------------------------------------------------------------- firmware memory, vendor */

/* Windows exports: _ZET_IsROMErased@12, _ZET_IsRunROMExist@12, _ZET_EraseFLASH@8,
 * _ZET_WriteFLASH@20, _ZET_RebootBootROM@8, _ZET_RebootRunROM@8,
 * _ZET_Drive2SetParam@16, _ZET_Drive2Function@28. */
ZET_API int32_t ZET_CALL ZET_IsROMErased(int32_t port, int32_t slave, uint32_t* value);
ZET_API int32_t ZET_CALL ZET_IsRunROMExist(int32_t port, int32_t slave, uint32_t* value);
/* Erases the flash (waits up to 80 s). */
ZET_API int32_t ZET_CALL ZET_EraseFLASH(int32_t port, int32_t slave);
/* Writes one block of at most 64 bytes at address. A length whose low 8 bits
 * exceed 64, or a null data pointer with a non-zero length, sends nothing and
 * returns RETURN_COMMAND_ERROR. */
ZET_API int32_t ZET_CALL ZET_WriteFLASH(int32_t port, int32_t slave, uint32_t address,
                                        const uint8_t* data, int32_t length);
/* Restart requests: RETURN_OK once the frame is sent; no reply is awaited. */
ZET_API int32_t ZET_CALL ZET_RebootBootROM(int32_t port, int32_t slave);
ZET_API int32_t ZET_CALL ZET_RebootRunROM(int32_t port, int32_t slave);
ZET_API int32_t ZET_CALL ZET_Drive2SetParam(int32_t port, int32_t slave, int32_t parameter,
                                            int32_t value);
/* Numbered drive function; result16 and result32 may be null. */
ZET_API int32_t ZET_CALL ZET_Drive2Function(int32_t port, int32_t slave, int32_t function,
                                            int32_t arg16, int32_t arg32, uint16_t* result16,
                                            uint32_t* result32);

/* ---------------------------------------------------------------- logging */

/* Non-zero switches logging on (the default), 0 off. */
ZET_API void ZET_CALL ZET_EnableLog(int32_t enable);
/* Result lines of drive functions: 0 none (default), 1 changes of stored data,
 * 2 also actions and motion, 3 also reads. */
ZET_API void ZET_CALL ZET_SetLogLevel(int32_t level);
/* Folder of the log files; null or empty: the executable's folder. 1 accepted,
 * 0 refused (not an existing directory). */
ZET_API int32_t ZET_CALL ZET_SetLogPath(const wchar_t* path);
/* Base name of the log files. 1 stored; 0 refused, the name unchanged: null,
 * empty, "." or "..", or not a plain file name (a '/' or '\\', a control
 * character; on Windows a ':'). Windows export: _ZET_SetLogFileName@4. */
ZET_API int32_t ZET_CALL ZET_SetLogFileName(const wchar_t* name);
/* Writes "CUSTOM MSG (P<n>):<text>" to port n's log when the log level reaches
 * level: one line per call, control characters written as escapes (CR as \r,
 * LF as \n, TAB as \t, others as \xNN). */
ZET_API void ZET_CALL ZET_PrintCustomLog(int32_t port, int32_t level, const wchar_t* text);

#if !defined(_WIN32)
/* POSIX: the address that port n opens (only the low 8 bits of port count): a
 * device path, or tcp://HOST:PORT or rfc2217://HOST:PORT, with options after
 * '?' (parity=none|even|odd, stop=1|2, latency=MS; docs/network.md). 1 stored;
 * 0 for a null or empty path, which clears the mapping (the port opens
 * /dev/ttyS<n-1> again); 0 also for a path of 4096 (PATH_MAX) characters or
 * more, which is refused and leaves the earlier mapping in place. The address
 * is checked when the port opens: a bad one fails the opening with a log line
 * naming the cause. Applies to openings made afterwards. */
ZET_API int32_t ZET_CALL ZET_SetPortDevice(int32_t port, const char* path);
/* POSIX: the Modbus exception code (1 to 255) that the drive's reply to the
 * latest command sent to it on this opening of the port carried, or 0 when
 * that reply was no exception reply (a success, a time-out, any other
 * failure), when the library refused the request before sending it, or when no
 * command has been sent to it yet. So after a call answered
 * RETURN_COMMAND_ERROR, a code of 0 means the library refused the request and
 * any other value is the drive's refusal. Works with logging off. Commands of
 * other threads to the same slave in between replace it. RETURN_OK with *code
 * stored (code may be null), or RETURN_NO_PORT_OPEN, RETURN_INVALID_PORT,
 * RETURN_INVALID_SLAVE, without traffic. */
ZET_API int32_t ZET_CALL ZET_GetLastExceptionCode(int32_t port, int32_t slave, uint8_t* code);
#endif

#ifdef __cplusplus
}
#endif

#endif /* ZETMOTION_H */
/* clang-format on */
