// Rebuilds a port log's exchanges as keyed answers (see zetsim/replay.h).
//
// The log is read line by line. Transport lines of a failed exchange wait, per
// slave, until the call's result line (or the attach line) that follows them;
// the call's table entry below then gives the request's key and its good reply.
#include "zetsim/replay.h"

#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <tuple>

#include "wire.h"
#include "zetsim/simulator.h"

namespace zetsim {

namespace {

enum class Kind : uint8_t { Read, Write, Identify };

// The most stray replies a master waits through before it gives up.
constexpr size_t kMasterStrayLimit = 31;

struct Key {
    uint8_t slave = 0;
    Kind kind = Kind::Read;
    uint16_t reg = 0;
    uint16_t count = 0;  // reads only
    bool operator<(const Key& o) const {
        return std::tie(slave, kind, reg, count) < std::tie(o.slave, o.kind, o.reg, o.count);
    }
};

// One emission of a recorded answer.
struct Piece {
    enum Type { Good, Stray, Damaged, Raw } type = Good;
    int slave = -1;              // Stray: the number it came under (-1: the request's)
    int function = -1;           // Stray: the function it came with (-1: the request's)
    std::vector<uint8_t> bytes;  // Raw: sent as they are
};

struct Recorded {
    std::vector<Piece> pieces;
    std::vector<uint16_t> registers;  // a read's reply contents
};

// The parts of a call's result line: "NAME(P1, S2, 7, [0x0000000C]) return 0".
struct CallLine {
    std::string name;
    std::vector<std::string> args;  // after P and S, brackets kept
    int slave = -1;
    long result = -1;
};

bool ParseCall(const std::string& text, CallLine& out) {
    const size_t open = text.find('(');
    const size_t ret = text.rfind(") return ");
    if (open == std::string::npos || ret == std::string::npos || ret < open) return false;
    out.name = text.substr(0, open);
    out.result = std::strtol(text.c_str() + ret + 9, nullptr, 10);
    std::vector<std::string> all;
    std::string cur;
    int depth = 0;
    for (size_t i = open + 1; i < ret; ++i) {
        const char c = text[i];
        if (c == '[') ++depth;
        if (c == ']') --depth;
        if (c == ',' && depth == 0) {
            all.push_back(cur);
            cur.clear();
            continue;
        }
        if (c == ' ' && cur.empty()) continue;
        cur += c;
    }
    all.push_back(cur);
    if (all.size() < 2 || all[1].size() < 2 || all[1][0] != 'S') return false;
    out.slave = std::atoi(all[1].c_str() + 1);
    out.args.assign(all.begin() + 2, all.end());
    return true;
}

// A number as the log prints it: decimal, or 0x hex, inside brackets or not.
uint32_t Number(const std::string& s) {
    const char* p = s.c_str();
    if (*p == '[') ++p;
    return static_cast<uint32_t>(std::strtoll(p, nullptr, 0));
}

void Put32(std::vector<uint16_t>& regs, uint32_t v) {
    regs.push_back(static_cast<uint16_t>(v >> 16));  // upper half at the lower address
    regs.push_back(static_cast<uint16_t>(v & 0xFFFF));
}

// What a known call sent: its key and, for a read, the registers it got back.
struct Rebuilt {
    Key key;
    std::vector<uint16_t> registers;
};
using Builder = std::function<bool(const CallLine&, Rebuilt&)>;

Builder ReadPair(uint16_t reg) {
    return [reg](const CallLine& c, Rebuilt& r) {
        if (c.args.empty()) return false;
        r.key = {0, Kind::Read, reg, 2};
        Put32(r.registers, Number(c.args.back()));
        return true;
    };
}
Builder ReadOne(uint16_t reg) {
    return [reg](const CallLine& c, Rebuilt& r) {
        if (c.args.empty()) return false;
        r.key = {0, Kind::Read, reg, 1};
        r.registers.push_back(static_cast<uint16_t>(Number(c.args.back())));
        return true;
    };
}
Builder Write(uint16_t reg) {
    return [reg](const CallLine&, Rebuilt& r) {
        r.key = {0, Kind::Write, reg, 0};
        return true;
    };
}
// Parameter p's register pair: working window at 5000, stored at 5200.
uint16_t ParameterRegister(uint16_t base, const std::string& p) {
    return static_cast<uint16_t>(base + 2u * (Number(p) & 0xFF));
}

const std::map<std::string, Builder>& Calls() {
    static const std::map<std::string, Builder> calls = {
        {"ZET_GetAxisStatus", ReadPair(1000)},
        {"ZET_GetActualPos", ReadPair(1002)},
        {"ZET_GetCommandPos", ReadPair(1004)},
        {"ZET_GetActualVel", ReadPair(1006)},
        {"ZET_GetPosError", ReadPair(1008)},
        {"ZET_GetIOInput", ReadPair(1010)},
        {"ZET_GetIOOutput", ReadPair(1012)},
        {"ZET_GetPushStatus", ReadOne(1016)},
        {"ZET_GetAlarmType", ReadOne(1017)},
        {"ZET_TriggerOutput_Status", ReadOne(2046)},
        {"ZET_GetAllStatus",
         [](const CallLine& c, Rebuilt& r) {
             if (c.args.size() != 8) return false;
             // Logged as inputs, outputs, status, command, actual, error, velocity,
             // status word; the block holds status, actual, command, velocity, error,
             // inputs, outputs, status word (register 1014).
             const int order[7] = {2, 4, 3, 6, 5, 0, 1};
             r.key = {0, Kind::Read, 1000, 16};
             for (int i : order) Put32(r.registers, Number(c.args[i]));
             r.registers.push_back(static_cast<uint16_t>(Number(c.args[7])));
             r.registers.push_back(0);
             return true;
         }},
        {"ZET_GetParameter",
         [](const CallLine& c, Rebuilt& r) {
             if (c.args.size() != 2) return false;
             r.key = {0, Kind::Read, ParameterRegister(5000, c.args[0]), 2};
             Put32(r.registers, Number(c.args[1]));
             return true;
         }},
        {"ZET_GetROMParameter",
         [](const CallLine& c, Rebuilt& r) {
             if (c.args.size() != 2) return false;
             r.key = {0, Kind::Read, ParameterRegister(5200, c.args[0]), 2};
             Put32(r.registers, Number(c.args[1]));
             return true;
         }},
        {"ZET_SetParameter",
         [](const CallLine& c, Rebuilt& r) {
             if (c.args.size() != 2) return false;
             r.key = {0, Kind::Write, ParameterRegister(5000, c.args[0]), 0};
             return true;
         }},
        {"ZET_SetIOOutput",
         [](const CallLine& c, Rebuilt& r) {
             // Outputs past 8 send nothing.
             if (c.args.size() != 2 || Number(c.args[0]) > 8) return false;
             r.key = {0, Kind::Write, static_cast<uint16_t>(1041 + Number(c.args[0])), 0};
             return true;
         }},
        {"ZET_MoveSingleAxisAbsPos", Write(2004)},
        {"ZET_MoveSingleAxisIncPos", Write(2004)},
        {"ZET_MoveToLimit", Write(2012)},
        {"ZET_MoveVelocity", Write(2012)},
        {"ZET_MovePush", Write(2016)},
        {"ZET_MoveOriginSingleAxis", Write(2031)},
        {"ZET_MoveStop", Write(2032)},
        {"ZET_EmergencyStop", Write(2032)},
        {"ZET_ServoEnable", Write(2033)},
        {"ZET_ClearPosition", Write(2034)},
        {"ZET_ServoAlarmReset", Write(2035)},
        {"ZET_SaveAllParameters", Write(2036)},
        {"ZET_PosTableWriteROM", Write(2037)},
        {"ZET_PosTableRunItem", Write(2038)},
        {"ZET_PosTableSingleRunItem", Write(2038)},
        {"ZET_TriggerOutput_RunA", Write(2040)},
        {"ZET_IOAssignMapReadROM", Write(2090)},
        {"ZET_PosTableReadROM", Write(2091)},
    };
    return calls;
}

// "[24-03-05 14:02:11]" and an optional "[Error]" before the text.
std::string LineText(const std::string& line) {
    std::string t = line;
    while (!t.empty() && (t.back() == '\r' || t.back() == '\n')) t.pop_back();
    if (t.size() >= 19 && t[0] == '[' && t[18] == ']') t.erase(0, 19);
    if (t.rfind("[Error]", 0) == 0) t.erase(0, 7);
    return t;
}

// The slave of a transport line "RecvPacket(P1, S2, C0x03) ..." or "Command(...)".
bool TransportSlave(const std::string& t, int& slave, int& function) {
    const size_t s = t.find(", S");
    const size_t c = t.find(", C0x");
    if (s == std::string::npos || c == std::string::npos) return false;
    slave = std::atoi(t.c_str() + s + 3);
    function = static_cast<int>(std::strtol(t.c_str() + c + 5, nullptr, 16));
    return true;
}

std::vector<uint8_t> DumpBytes(const std::string& t) {
    std::vector<uint8_t> out;
    std::istringstream in(t.substr(13));
    std::string hex;
    while (in >> hex) out.push_back(static_cast<uint8_t>(std::strtoul(hex.c_str(), nullptr, 16)));
    return out;
}

}  // namespace

struct Replay::Impl {
    std::mutex mu;
    std::map<Key, std::deque<Recorded>> answers;
    size_t total = 0;
    size_t skipped = 0;
    std::vector<std::vector<uint8_t>> unmatched;

    // Transport lines waiting for the result line they belong to, per slave.
    std::map<int, std::vector<Piece>> pending;
    int dumpSlave = -1;
    bool dumpExtra = false;  // an overflow: one byte more than the dump

    void transport(const std::string& t);
    void finish(int slave, const Key& key, std::vector<uint16_t> registers, bool good);
    void read(std::istream& in);
};

void Replay::Impl::transport(const std::string& t) {
    int slave = 0, function = 0;
    if (!TransportSlave(t, slave, function)) return;
    std::vector<Piece>& p = pending[slave];
    auto has = [&](const char* what) { return t.find(what) != std::string::npos; };
    if (has("Different Slave Number. (Recv_Slave ")) {
        Piece s;
        s.type = Piece::Stray;
        s.slave = std::atoi(t.c_str() + t.find("(Recv_Slave ") + 12);
        p.push_back(s);
    } else if (has("Different Command. (Recv_Cmd 0x")) {
        const int f =
            static_cast<int>(std::strtol(t.c_str() + t.find("(Recv_Cmd 0x") + 12, nullptr, 16));
        // The same frame as a different-slave line just before it, or a frame of its own.
        if (!p.empty() && p.back().type == Piece::Stray && p.back().function < 0 &&
            p.back().slave >= 0) {
            p.back().function = f;
        } else {
            Piece s;
            s.type = Piece::Stray;
            s.function = f;
            p.push_back(s);
        }
    } else if (has("Recv Timeout [Read:") || has("Packet Command Error.") ||
               has("Recv. queue was overflowed.")) {
        dumpSlave = slave;  // the bytes come on the dump line that follows
        dumpExtra = has("overflowed");
    } else if (has("Gave up after ")) {
        // The master stopped waiting through stray replies, at its count (31, as the
        // reference documents) or at its time limit; the strays go on to the count, so
        // the library gives up as it did, however fast the replay sends them.
        size_t strays = 0;
        for (const Piece& q : p) strays += q.type == Piece::Stray;
        if (strays > 0)
            while (strays++ < kMasterStrayLimit) p.push_back(p.back());
    } else if (has("return RETURN_A_CORRUPTRECVDATA")) {
        Piece d;
        d.type = Piece::Damaged;
        p.push_back(d);
    }
    // A silence ("Nothing Received") and the other command results add nothing.
}

void Replay::Impl::finish(int slave, const Key& key, std::vector<uint16_t> registers, bool good) {
    Recorded r;
    r.pieces = std::move(pending[slave]);
    pending.erase(slave);
    r.registers = std::move(registers);
    bool ended = false;  // the exchange ended in a silence or a dumped reply
    for (const Piece& p : r.pieces) ended = ended || p.type != Piece::Stray;
    if (good && !ended) r.pieces.push_back(Piece{});
    Key k = key;
    k.slave = static_cast<uint8_t>(slave);
    answers[k].push_back(std::move(r));
    ++total;
}

void Replay::Impl::read(std::istream& in) {
    std::string line;
    while (std::getline(in, line)) {
        const std::string t = LineText(line);
        if (t.rfind("Recv_Buffer :", 0) == 0) {
            if (dumpSlave >= 0) {
                Piece raw;
                raw.type = Piece::Raw;
                raw.bytes = DumpBytes(t);
                if (dumpExtra) raw.bytes.push_back(0);
                pending[dumpSlave].push_back(std::move(raw));
            }
            dumpSlave = -1;
            continue;
        }
        dumpSlave = -1;
        if (t.rfind("RecvPacket(", 0) == 0 || t.rfind("Command(", 0) == 0) {
            transport(t);
            int slave = 0, function = 0;
            // A failed identification has no result line of its own.
            if (t.rfind("Command(", 0) == 0 && TransportSlave(t, slave, function) &&
                function == 0x11)
                finish(slave, Key{0, Kind::Identify, 0, 0}, {}, false);
            continue;
        }
        if (t.rfind("AttachBoard(", 0) == 0) {
            const size_t s = t.find(", S");
            if (s != std::string::npos)
                finish(std::atoi(t.c_str() + s + 3), Key{0, Kind::Identify, 0, 0}, {}, true);
            continue;
        }
        if (t.rfind("ZET_", 0) != 0) continue;
        CallLine call;
        if (!ParseCall(t, call)) continue;
        const auto it = Calls().find(call.name);
        Rebuilt rebuilt;
        if (it == Calls().end() || !it->second(call, rebuilt)) {
            // Its transport lines belong to a call the replay does not rebuild.
            pending.erase(call.slave);
            ++skipped;
            continue;
        }
        finish(call.slave, rebuilt.key, std::move(rebuilt.registers), call.result == 0);
    }
}

Replay::Replay(std::unique_ptr<Impl> impl) : p_(std::move(impl)) {}
Replay::~Replay() = default;

std::unique_ptr<Replay> Replay::FromLogText(const std::string& text, std::string& error) {
    auto impl = std::make_unique<Impl>();
    std::istringstream in(text);
    impl->read(in);
    if (impl->total == 0) {
        error = "the log holds no exchange to replay (was it written at log level 3?)";
        return nullptr;
    }
    return std::unique_ptr<Replay>(new Replay(std::move(impl)));
}

std::unique_ptr<Replay> Replay::FromLogFile(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return nullptr;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return FromLogText(text.str(), error);
}

namespace {

// The frames of one recorded answer to `frame` (a request with a good CRC).
std::vector<std::vector<uint8_t>> Frames(const Recorded& r, const uint8_t* frame, Kind kind) {
    // The good reply's shape: the read's registers, a write's acknowledgement, the
    // identification's record.
    auto shaped = [&](int slave, int function) {
        std::vector<uint8_t> out = {static_cast<uint8_t>(slave < 0 ? frame[0] : slave),
                                    static_cast<uint8_t>(function < 0 ? frame[1] : function)};
        if (kind == Kind::Read) {
            out.push_back(static_cast<uint8_t>(2 * r.registers.size()));
            for (uint16_t v : r.registers) wire::put16(out, v);
        } else if (kind == Kind::Identify) {
            out.insert(out.end(), {3, kIdentityD0, kIdentityD1, kIdentityD2});
        } else {
            // 0x06 echoes register and value, 0x10 register and count.
            out.insert(out.end(), frame + 2, frame + 6);
        }
        wire::append_crc(out);
        return out;
    };
    std::vector<std::vector<uint8_t>> frames;
    for (const Piece& p : r.pieces) {
        switch (p.type) {
        case Piece::Good: frames.push_back(shaped(-1, -1)); break;
        case Piece::Stray: frames.push_back(shaped(p.slave, p.function)); break;
        case Piece::Damaged: {
            std::vector<uint8_t> d = shaped(-1, -1);
            d[d.size() - 1] ^= 0xFF;
            d[d.size() - 2] ^= 0xFF;
            frames.push_back(std::move(d));
            break;
        }
        case Piece::Raw: frames.push_back(p.bytes); break;
        }
    }
    return frames;
}

}  // namespace

Replay::Answer Replay::answer(const uint8_t* frame, size_t n) {
    Answer a;
    if (n < 4) return a;
    Key key;
    key.slave = frame[0];
    switch (frame[1]) {
    case 0x03: key = {frame[0], Kind::Read, wire::be16(frame + 2), wire::be16(frame + 4)}; break;
    case 0x06:
    case 0x10: key = {frame[0], Kind::Write, wire::be16(frame + 2), 0}; break;
    case 0x11: key = {frame[0], Kind::Identify, 0, 0}; break;
    default: key = {frame[0], Kind::Read, 0xFFFF, 0xFFFF}; break;  // never recorded
    }
    std::lock_guard<std::mutex> l(p_->mu);
    auto it = p_->answers.find(key);
    const bool whole = key.kind == Kind::Identify || n >= 8;
    if (it == p_->answers.end() || it->second.empty() || !whole) {
        p_->unmatched.emplace_back(frame, frame + n);
        return a;
    }
    a.frames = Frames(it->second.front(), frame, key.kind);
    a.matched = true;
    it->second.pop_front();
    return a;
}

std::vector<uint8_t> Replay::slaves() const {
    std::lock_guard<std::mutex> l(p_->mu);
    std::vector<uint8_t> out;
    for (const auto& kv : p_->answers)
        if (out.empty() || out.back() != kv.first.slave) out.push_back(kv.first.slave);
    return out;
}

size_t Replay::exchanges() const {
    std::lock_guard<std::mutex> l(p_->mu);
    return p_->total;
}

size_t Replay::remaining() const {
    std::lock_guard<std::mutex> l(p_->mu);
    size_t n = 0;
    for (const auto& kv : p_->answers) n += kv.second.size();
    return n;
}

size_t Replay::skipped_lines() const {
    std::lock_guard<std::mutex> l(p_->mu);
    return p_->skipped;
}

std::vector<std::vector<uint8_t>> Replay::unmatched() const {
    std::lock_guard<std::mutex> l(p_->mu);
    return p_->unmatched;
}

std::string DescribeReplay(const Replay& replay) {
    std::string list;
    for (uint8_t s : replay.slaves()) list += (list.empty() ? "" : ",") + std::to_string(s);
    return "ok replay exchanges " + std::to_string(replay.exchanges()) + " remaining " +
           std::to_string(replay.remaining()) + " unmatched " +
           std::to_string(replay.unmatched().size()) + " skipped " +
           std::to_string(replay.skipped_lines()) + " slaves " + list;
}

}  // namespace zetsim
