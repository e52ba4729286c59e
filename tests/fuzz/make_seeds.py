#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into corpus/<target>/.

The seeds are real traffic and real user input: a proper reply for every drive
function and the faults a line shows (exceptions, trickled, late, damaged and
foreign replies, overflow, failing reads and writes); position-table CSV files
as zet writes and people edit them; zet command lines; request frames a master
sends the simulator. Run it again after changing an input format; the fuzz runs
add what they discover to their own copy under build/fuzz.
"""
import os
import re
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def crc16(data):
    crc = 0xFFFF
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return bytes([crc & 0xFF, crc >> 8])


def write_corpus(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


# ---------------------------------------------------------------- receive path
# Input layout: see receive_fuzzer.cpp.

CALLS = re.findall(r'\{"(\w+)",', open(os.path.join(HERE, "support", "drive_calls.cpp")).read())


def call(name, a=0, b=0, c=0, nulls=False):
    return bytes([CALLS.index(name) | (0x40 if nulls else 0)]) + struct.pack("<iii", a, b, c)


def reply(chunks, crc=True):
    """chunks: (delay ms, bytes) pairs, or (delay, None, error) for a failing read.
    A chunk holds at most 254 bytes: the length 255 marks a failing read."""
    out = bytes([(0x10 if crc else 0) | len(chunks)])
    for chunk in chunks:
        if chunk[1] is None:
            out += bytes([chunk[0], 0xFF, chunk[2]])
        else:
            assert len(chunk[1]) < 255
            out += bytes([chunk[0], len(chunk[1])]) + chunk[1]
    return out


def frame(*parts):
    return reply([(1, bytes(parts))])


def read_reply(slave, registers, fn=0x03):
    data = bytes((7 * i + 1) & 0xFF for i in range(2 * registers))
    return frame(slave, fn, 2 * registers, *data)


def write_reply(slave, fn):
    return frame(slave, fn, 0x07, 0xD0, 0x00, 0x01)


def ident_reply(slave):
    return frame(slave, 0x11, 0x03, 0x5A, 0x01, 0xFF)


def exception(slave, fn, code=2):
    return frame(slave, fn | 0x80, code)


def receive_input(calls, line, slave=1, flags=0):
    return bytes([flags | (len(calls) - 1), slave]) + b"".join(calls) + b"".join(line)


READS = {1: ["GetAlarmType", "TriggerOutput_Status", "GetPushStatus", "ReadWordRegister",
             "IsROMErased", "IsRunROMExist"],
         2: ["GetAxisStatus", "GetCommandPos", "GetActualPos", "GetPosError", "GetActualVel",
             "GetParameter", "GetROMParameter", "GetIOInput", "GetIOOutput",
             "ReadDwordRegister"],
         16: ["GetAllStatus"], 32: ["PosTableReadItem"]}
WRITES_06 = ["ClearPosition", "MoveStop", "EmergencyStop", "MoveOriginSingleAxis",
             "SaveAllParameters", "ServoEnable", "ServoAlarmReset", "SetIOOutput",
             "IOAssignMapReadROM", "PosTableWriteROM", "PosTableReadROM"]
WRITES_10 = ["MoveSingleAxisAbsPos", "MoveSingleAxisIncPos", "MoveToLimit", "MoveVelocity",
             "TriggerOutput_RunA", "MovePush", "SetParameter", "PosTableWriteItem", "PosTableRunItem",
             "PosTableSingleRunItem"]


def receive_seeds():
    s = {}
    for count, names in READS.items():
        for name in names:
            s["ok_" + name] = receive_input([call(name, 3, 1)], [read_reply(1, count)])
    for name in WRITES_06:
        s["ok_" + name] = receive_input([call(name, 1, 1)], [write_reply(1, 0x06)])
    for name in WRITES_10:
        s["ok_" + name] = receive_input([call(name, 1000, 500)], [write_reply(1, 0x10)])
    # An assignment-map entry is two register pairs, read or written one after the other.
    for name in ["GetInputAssignMap", "GetOutputAssignMap"]:
        s["ok_" + name] = receive_input([call(name, 5)], [read_reply(1, 2), read_reply(1, 2)])
    for name in ["SetInputAssignMap", "SetOutputAssignMap"]:
        s["ok_" + name] = receive_input([call(name, 5, 0x1234, 7)], [write_reply(1, 0x10)] * 2)
    s["ok_PosTableReadOneItem_dw"] = receive_input([call("PosTableReadOneItem", 2, 0)], [read_reply(1, 2)])
    s["ok_PosTableReadOneItem_w"] = receive_input([call("PosTableReadOneItem", 2, 12)], [read_reply(1, 1)])
    s["ok_PosTableWriteOneItem_dw"] = receive_input([call("PosTableWriteOneItem", 2, 40, -5)], [write_reply(1, 0x10)])
    s["ok_PosTableWriteOneItem_w"] = receive_input([call("PosTableWriteOneItem", 2, 56, 9)], [write_reply(1, 0x06)])
    s["ok_SetIDValue"] = receive_input([call("SetIDValue", 7)], [write_reply(1, 0x06), write_reply(1, 0x06)])
    s["ok_GetSlaveInfoEx"] = receive_input(
        [call("GetSlaveInfoEx")],
        [read_reply(1, 2), read_reply(1, 20), ident_reply(1)] + [read_reply(1, 1)] * 5)
    s["ok_EraseFLASH"] = receive_input([call("EraseFLASH")], [read_reply(1, 1, 0x64)])
    s["ok_WriteFLASH"] = receive_input([call("WriteFLASH", 0x100, 64)], [read_reply(1, 1, 0x64)])
    s["ok_Drive2SetParam"] = receive_input([call("Drive2SetParam", 3, 77)], [read_reply(1, 1, 0x64)])
    s["ok_Drive2Function"] = receive_input([call("Drive2Function", 2, 9, 100)], [read_reply(1, 3, 0x64)])
    s["ok_RebootBootROM"] = receive_input([call("RebootBootROM")], [])
    s["ok_RebootRunROM"] = receive_input([call("RebootRunROM")], [])
    s["ok_IsSlaveExist"] = receive_input([call("IsSlaveExist")], [ident_reply(1)])
    s["ok_AttachSlave"] = receive_input([call("AttachSlave", 2)], [ident_reply(2)])
    s["ok_Connect"] = receive_input([call("Connect", 115200)],
                                    [ident_reply(0)] + [reply([])] * 29 + [ident_reply(30)])

    # Exception replies, recognised at their fifth byte.
    s["exc_read"] = receive_input([call("GetActualPos")], [exception(1, 0x03)])
    s["exc_write06"] = receive_input([call("ServoEnable", 1)], [exception(1, 0x06, 4)])
    s["exc_write10"] = receive_input([call("SetParameter", 1, 2)], [exception(1, 0x10, 3)])
    s["exc_vendor"] = receive_input([call("Drive2Function", 1)], [exception(1, 0x64, 1)])
    s["exc_ident"] = receive_input([call("IsSlaveExist")], [exception(1, 0x11, 1)])
    s["exc_slaveinfo_late"] = receive_input(
        [call("GetSlaveInfoEx")], [read_reply(1, 2), read_reply(1, 20), exception(1, 0x11, 1)])

    # Timing: a reply in single bytes, one stalling past the 100 ms budget, one
    # exactly at it, and nothing at all.
    data = bytes([1, 3, 4, 0, 0, 0x12, 0x34])
    full = data + crc16(data)
    s["trickle"] = receive_input([call("GetCommandPos")], [reply([(3, bytes([b])) for b in full], crc=False)])
    s["stall"] = receive_input([call("GetCommandPos")], [reply([(1, full[:4]), (101, full[4:])], crc=False)])
    s["at_budget"] = receive_input([call("GetCommandPos")], [reply([(100, full[:4]), (100, full[4:])], crc=False)])
    s["silent"] = receive_input([call("GetAxisStatus")], [reply([])])
    s["erase_late"] = receive_input([call("EraseFLASH")], [reply([(0xFF, bytes([1, 0x64, 2, 0, 1]))])])

    # Damaged and foreign replies.
    s["bad_crc"] = receive_input([call("GetActualVel")], [reply([(1, full)], crc=False)[:-1] + b"\x00"])
    s["short_crc_ok"] = receive_input([call("GetAllStatus")], [frame(1, 3, 4, 0, 1, 2, 3)])
    s["other_slave_then_ok"] = receive_input([call("ReadWordRegister", 9)], [
        reply([(1, bytes([2, 3, 2, 0, 5]) + crc16(bytes([2, 3, 2, 0, 5]))),
               (5, bytes([1, 3, 2, 0, 5]) + crc16(bytes([1, 3, 2, 0, 5])))], crc=False)])
    stray = bytes([2, 3, 2, 0, 5]) + crc16(bytes([2, 3, 2, 0, 5]))
    s["babbling"] = receive_input([call("ReadWordRegister", 9)],
                                  [reply([(1, stray * 35), (1, stray * 35)], crc=False)])
    s["other_function"] = receive_input([call("ReadWordRegister", 9)], [frame(1, 4, 2, 0, 5)])
    s["too_long"] = receive_input([call("GetAllStatus")],
                                  [reply([(1, bytes([1, 3, 0xFF]) + bytes(250))] + [(1, bytes(250))] * 2)])
    s["extra_bytes"] = receive_input([call("GetAlarmType")], [reply([(1, bytes([1, 3, 2, 0, 7]) + crc16(bytes([1, 3, 2, 0, 7])) + b"\x55\xAA")], crc=False)])

    # The channel failing.
    s["read_fails"] = receive_input([call("GetIOInput")], [reply([(2, bytes([1, 3])), (2, None, 2)], crc=False)])
    s["read_fails_gone"] = receive_input([call("GetIOInput"), call("GetIOInput")],
                                         [reply([(2, None, 2)])], flags=0)
    s["write_fails"] = receive_input([call("MoveStop"), call("MoveStop")], [bytes([0x40 | 2])])
    s["write_fails_other"] = receive_input([call("MoveStop")], [bytes([0x40 | 3]), write_reply(1, 0x06)])
    s["purge_fails"] = receive_input([call("EmergencyStop")], [bytes([0x80 | 1])])
    s["noise_before"] = receive_input([call("GetActualPos")],
                                      [bytes([0xC0 | 0, 3, 0xAA, 0xBB, 0xCC]), read_reply(1, 2)])
    s["noise_during"] = receive_input([call("GetActualPos")],
                                      [bytes([0xC0 | 2, 2, 0x01, 0x03]), read_reply(1, 2)])

    # The transport's primitives with counts and modes the exported functions
    # never use: a reply longer than the receive buffer, the longest that fits,
    # long writes, vendor requests of both kinds, a quiet identification.
    s["raw_overflow"] = receive_input([call("ReadRegisters", (300 << 16) | 10, 0, 1)],
                                      [reply([(1, bytes([1, 3, 0x58]) + bytes(250))] + [(1, bytes(250))] * 2)])
    s["raw_longest"] = receive_input([call("ReadRegisters", (253 << 16) | 10, 0, 2)],
                                     [reply([(1, bytes([1, 3, 0xFA]) + bytes(200)), (1, bytes(250)), (1, bytes(56))])])
    s["raw_write"] = receive_input([call("WriteRegisters", (120 << 16) | 5000, 100, 1)], [write_reply(1, 0x10)])
    s["raw_write_refused"] = receive_input([call("WriteRegisters", (300 << 16) | 5000, 100, 0)], [])
    s["raw_vendor"] = receive_input([call("VendorCommand", (4 << 16) | 1041, 2, (500 << 3) | 2)],
                                    [read_reply(1, 4, 0x64)])
    s["raw_vendor_send_only"] = receive_input([call("VendorCommand", 286, 1, 4)], [])
    s["raw_ident_quiet"] = receive_input([call("ReportSlaveId", 0, 50, 1)], [reply([])])

    # Sequences, the clock near its wrap, the log at level 3 and off, slave 0 and 30.
    s["sequence"] = receive_input(
        [call("ServoEnable", 1), call("MoveSingleAxisAbsPos", 5000, 1000), call("GetAxisStatus"),
         call("PosTableReadItem", 4)],
        [write_reply(1, 0x06), write_reply(1, 0x10), read_reply(1, 2), read_reply(1, 32)])
    s["wrap"] = receive_input([call("GetCommandPos")] * 3,
                              [reply([(60, full[:3]), (60, full[3:])], crc=False)] * 3, flags=0x04)
    s["log_level3"] = receive_input([call("GetAllStatus"), call("MoveStop")],
                                    [read_reply(1, 16), exception(1, 0x06)], flags=0x18)
    s["log_off"] = receive_input([call("GetAllStatus")], [reply([(1, full[:5])])], flags=0x20)
    s["slave0_nulls"] = receive_input([call("GetAllStatus", nulls=True)], [read_reply(0, 16)], slave=0)
    s["slave30_info"] = receive_input([call("GetSlaveInfoEx", nulls=True)],
                                      [read_reply(30, 2), read_reply(30, 20), ident_reply(30)] +
                                      [read_reply(30, 1)] * 5, slave=30)
    return s


# ---------------------------------------------------------------- position-table CSV

FIELDS = ["dw0", "dw4", "dw8"] + ["w%d" % o for o in range(12, 40, 2)] + \
         ["dw40", "w44", "w46", "dw48", "dw52", "w56"]


def csv_seeds():
    header = "item," + ",".join(FIELDS)
    s = {}
    s["dump"] = (header + "\n" + "0,10000,5000,0" + ",0" * 20 + "\n" +
                 "1,-20000,5000,0,1,1,250" + ",0" * 17 + "\n").encode()
    s["crlf_comments"] = ("# position table of drive 1\r\n\r\n" + header + "\r\n" +
                          "2,0x7FFFFFFF,4294967295,-2147483648" + ",65535" * 14 +
                          ",0,1,2,3,4,5\r\n").encode()
    s["some_columns"] = b"item,dw0,W14,dw4\n3,100,,2000\n4,200,1,\n"
    s["quoted"] = b'"item", "dw0" ,"w12"\n"5", " 0x10 ",1\n'
    s["reordered"] = b"w56,dw52,item\n7,-1,10\n8,0,11\n"
    s["spreadsheet"] = b"\xef\xbb\xbfItem;Position;Velocity;Dwell (ms);Next\r\n0;1000;500;20;1\r\n1;-1000;500;0;0\r\n"
    s["aliases"] = b"item,incremental,DWELL_MS,dw8\n9,1,250,0x10\n"
    s["duplicate_item"] = b"item,dw0\n1,5\n1,6\n"
    s["bad_value"] = b"item,w12\n1,65536\n"
    s["unknown_column"] = b"item,speed\n1,5\n"
    s["no_header"] = b"# nothing here\n\n"
    s["cell_count"] = b"item,dw0\n1,2,3\n"
    return s


# ---------------------------------------------------------------- zet command lines

def args_seeds():
    lines = {
        "status": "status --port 3 --slave 2",
        "scan": "scan 0-30 --baud 9600",
        "move_abs": "move abs 100000 --velocity 5000 --wait --timeout 20000",
        "move_inc": "--slave 4 move inc -2500",
        "jog": "move velocity 0x1000 --port=2",
        "param_set": "param set 12 -1",
        "param_word": "param set 3 0xFFFFFFFF",
        "table": "table write items.csv --items 0-15",
        "table_range": "table read --items=3-9",
        "io": "--device /dev/pts/3 io set 2 1",
        "log": "log --log-dir /tmp --log-name run --log-level 3 --log on",
        "flash": "flash write firmware.bin --port 255",
        "dashdash": "param set 1 -- -5",
        "help": "help move",
        "version": "--version",
        "bad_number": "status --slave 0x",
        "unknown": "status --frobnicate",
    }
    return {name: line.replace(" ", "\0").encode() for name, line in lines.items()}


# ---------------------------------------------------------------- simulator requests
# Input layout: see sim_request_fuzzer.cpp.

def burst(data, advance=0, crc=True, silence=True):
    assert len(data) < 256
    return bytes([advance, len(data), (1 if crc else 0) | (4 if silence else 0)]) + bytes(data)


def be16(v):
    return [(v >> 8) & 0xFF, v & 0xFF]


def write_block(slave, start, values):
    data = [slave, 0x10] + be16(start) + be16(len(values)) + [2 * len(values)]
    for v in values:
        data += be16(v)
    return data


def vendor(slave, reg, read_count, values):
    data = [slave, 0x64] + be16(reg) + be16(read_count) + be16(reg) + be16(len(values)) + [2 * len(values)]
    for v in values:
        data += be16(v)
    return data


def sim_seeds():
    s = {}
    no_faults = bytes([1, 0])
    s["reads"] = no_faults + burst([1, 3] + be16(1000) + be16(16)) + burst([1, 3] + be16(20) + be16(20))
    s["ident"] = no_faults + burst([1, 0x11])
    s["servo_move"] = no_faults + burst([1, 6] + be16(2033) + be16(1)) + \
        burst(write_block(1, 2004, [0, 5000, 0, 20000, 2])) + \
        burst([1, 3] + be16(1000) + be16(16), advance=100) + \
        burst([1, 6] + be16(2032) + be16(1), advance=50)
    s["velocity_push"] = no_faults + burst([1, 6] + be16(2033) + be16(1)) + \
        burst(write_block(1, 2012, [0, 3000, 1, 1])) + \
        burst(write_block(1, 2016, [0, 100, 0, 50, 1, 2, 3, 4, 0, 0, 0, 500, 0, 900, 1]), advance=20)
    s["table_run"] = no_faults + burst([1, 6] + be16(2033) + be16(1)) + \
        burst(write_block(1, 10000, [0, 800, 0, 4000, 0, 0, 1, 1, 10] + [0] * 23)) + \
        burst(write_block(1, 2038, [0, 1]), advance=5) + burst([1, 3] + be16(1000) + be16(2), advance=200)
    s["parameters"] = no_faults + burst(write_block(1, 5010, [0x1234, 0x5678])) + \
        burst([1, 6] + be16(2036) + be16(0x5A5A)) + burst([1, 3] + be16(5210) + be16(2))
    s["identity_change"] = no_faults + burst([1, 6] + be16(1020) + be16(0x1E55)) + \
        burst([1, 6] + be16(1021) + be16(7)) + burst([7, 0x11])
    s["flash"] = no_faults + burst(vendor(1, 284, 1, [1])) + \
        burst(vendor(1, 285, 1, [0, 0x100, 0x0040] + [0xA55A] * 32), advance=1) + \
        burst([1, 3] + be16(282) + be16(2))
    s["vendor_functions"] = no_faults + burst(vendor(1, 184, 3, [0x0003, 0x0002, 0, 100])) + \
        burst(vendor(1, 183, 1, [3, 0, 77])) + burst(vendor(1, 1041, 2, [9, 8]))
    s["reboot"] = no_faults + burst(vendor(1, 286, 0, [1])) + burst([1, 0x11], advance=5) + \
        burst([1, 0x11], advance=30)
    s["trigger"] = no_faults + burst([1, 6] + be16(2033) + be16(1)) + \
        burst(write_block(1, 2040, [0, 100, 0, 200, 5, 1])) + burst(write_block(1, 2004, [0, 9000, 0, 2000, 2])) + \
        burst([1, 3] + be16(2046) + be16(1), advance=100)
    s["exception_range"] = bytes([2, 1, 2, 0x03, 0xE8, 0x03, 0xF8]) + burst([2, 3] + be16(1000) + be16(2)) + \
        burst([2, 6] + be16(2033) + be16(1))
    # A frame written in two pieces, and two frames in one burst.
    split = write_block(1, 2004, [0, 5000, 0, 20000, 2])
    split += list(crc16(bytes(split)))
    s["split_and_joined"] = no_faults + burst(split[:5], crc=False, silence=False) + \
        burst(split[5:], crc=False) + \
        burst([1, 3, 0x03, 0xE8, 0x00, 0x02] + list(crc16(bytes([1, 3, 0x03, 0xE8, 0x00, 0x02]))) +
              [1, 0x11] + list(crc16(bytes([1, 0x11]))), crc=False)
    s["bad_crc_and_unknown"] = no_faults + burst([1, 3] + be16(0) + be16(1) + [0, 0], crc=False) + \
        burst([1, 0x2B, 0x0E, 1, 0]) + burst([1, 3] + be16(65535) + be16(2))
    return s


if __name__ == "__main__":
    write_corpus("receive_fuzzer", receive_seeds())
    write_corpus("item_csv_fuzzer", csv_seeds())
    write_corpus("zet_args_fuzzer", args_seeds())
    write_corpus("sim_request_fuzzer", sim_seeds())
