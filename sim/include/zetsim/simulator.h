// zetsim: a bus of simulated servo drives on a pseudo-terminal.
//
// A Bus owns one pseudo-terminal and one thread that serves it as a line of Modbus
// RTU slaves. The program under test opens device_path() like a serial port and
// talks to the drives added with add_drive(). Tests reach each drive's registers
// directly, inject faults per drive, and inspect every request frame received.
//
//   zetsim::Bus bus;
//   zetsim::Drive& d = bus.add_drive(1);
//   bus.start();
//   ... open bus.device_path() ..., send 01 03 00 00 00 01 84 0A ...
//   bus.wait_for_requests(1, 1000);
//
// Thread safety: every method of Bus and Drive may be called from any thread while
// the bus runs; all drive state sits behind the bus's one mutex.
//
// Errors: the Bus constructor throws std::system_error when no pseudo-terminal can
// be created. Nothing else throws, and nothing escapes the bus thread.
//
// The drive
// ---------
// Every drive has 65536 holding registers. Registers without a meaning below are
// plain storage. Exception codes: 01 unknown function, 02 address refused
// (read-only register, range past 65535), 03 value refused (wrong command word,
// unknown kind or mode, bad length), 04 refused in the present state (slave
// number change without unlock, servo on while an alarm is active).
//
//   4-11, 20-39       information (read-only for the master; set from tests): 4 0x0102,
//                     5 0x0304, 6 0x0100, 8 400, 9 10000, 10 3000, 11 1, 20-34 the
//                     text "ZETSIM SERVO DRIVE", 35-39 the text "SIM0000001"
//   183 (0x64)        set working parameter: data parameter(16), value(32)
//   184 (0x64)        numbered function: data 00, fn(8), arg16, arg32; reply of three
//                     registers: result16 = fn * 0x100 + (arg16 & 0xFF),
//                     result32 = arg32 + 1
//   282, 283          ROM erased flag, run ROM present flag (read-only)
//   284 (0x64)        erase flash (data 1): flash := 0xFF, 282 := 1, 283 := 0
//   285 (0x64)        write flash block: address(32), 0, length, 64 bytes; the first
//                     length (<= 64) bytes are stored at address; 282 := 0, 283 := 1
//   286, 287 (0x64)   restart into boot ROM / run ROM (data 1): the drive is silent
//                     for reboot_ms() and comes back with its ROM values loaded
//   Function 0x64 on any other register writes the data there, then reads the
//   requested registers from the same register. Read count 0: no reply at all.
//   1000-1017         status (read-only): 1000 axis status (bits below), 1002
//                     actual position, 1004 command position, 1006 actual velocity,
//                     1008 position error (command - actual), 1010 input status
//                     (storage, set_inputs), 1012 output status (bit k = output
//                     register 1041+k non-zero), 1014-1015 storage, 1016 push
//                     status (PushStatus), 1017 alarm type (AlarmType)
//   1020              identity unlock: ZET_ID_UNLOCK_WORD, anything else 03
//   1021              new slave number (0-247): 04 unless 1020 was unlocked just
//                     before; the drive answers under the old number, then the new
//   1041-1049         output registers
//   2004-2008         move: velocity(32), position(32), kind (2 absolute,
//                     1 incremental); writing 2008 starts it
//   2012-2015         velocity move / move to limit: velocity(32), direction (non-zero
//                     positive, 0 negative), 1; writing 2015 starts it. It runs
//                     until a stop or until the limit in its direction
//   2016-2029         push: A vel(32) at 2016, B vel(32) 2018, D 2020, E 2021,
//                     I 2022, F 2023, G(32) 2024, C pos(32) 2026, H pos(32) 2028;
//                     writing 2029 starts it: move to C at A, then towards H at B,
//                     stopping at the push contact (set_push_contact) if it lies on
//                     the way. D E F G I are stored only
//   2031 = 1          origin search: finds the home switch (below), then sets the
//                     origin bit
//   2032 = 1          stop: decelerates to standing (stop and emergency stop; again
//                     while decelerating: quick stop, see below)
//   2033 = 1 / 0      servo on / off (off ends motion)
//   2034 = 1          clear position: ends motion, command = actual = 0
//   2035 = 1          alarm reset
//   2036 = STORE      save parameters: 5000-5199 copied to the ROM window 5200-5399
//   2037 = STORE      save position table to its ROM copy
//   2038, 2039        run item: item (0-255), mode 1 (sequence), 2 or 3 (the item
//                     alone); writing 2039 starts it
//   2040-2045         trigger output: start position(32), interval(32), pulse count,
//                     run (1 arm, 0 disarm); writing 2045 applies it. Pulses fire when
//                     the command position passes start + k * interval, k < count
//   2046              trigger status (read-only): 0 off, 1 armed, 2 all pulses done
//   2090 = LOAD       reload the assignment maps 5082-5199 from ROM 5282-5399
//   2091 = LOAD       reload the position table from its ROM copy
//   5000 + 2p         working parameter p (p < 100; upper half at the lower address);
//                     the assignment maps 5082, 5106, 5126, 5150 lie in this window;
//                     parameters 20-29 are the motion's (MotionParameter)
//   5200 + 2p         ROM copy of parameter p (read-only for the master)
//   10000 + 32i       position table item i (i < 256): dw0 (registers 0-1) target
//                     position, dw4 (2-3) velocity, w12 (6) kind (1 incremental,
//                     else absolute), w14 (7) non-zero: mode 1 goes on with item i+1,
//                     w16 (8) dwell in ms before that
//
// Slave 0 is an ordinary number: only a drive added as 0 answers it. Requests to a
// number no drive answers to, and requests with a bad CRC, get no reply.
//
// Motion: each drive is a servo axis that advances in fixed steps of simulated
// time (kStepSeconds), brought up to now whenever a request arrives or a test
// reads the drive, so the same commands at the same simulated times give the same
// motion (BusOptions::motion_clock and SimClock give a test those times). A command starts a
// velocity profile (trapezoid with the acceleration and deceleration, optionally smoothed into an
// S-curve) that the command position follows; a position loop (gain, integral gain, velocity
// feed-forward) drives a plant of inertia and viscous friction behind the drive's velocity loop,
// which gives the actual position and velocity. So the following error (command - actual) grows
// with speed and acceleration, a low gain lags, a high gain overshoots, and the axis takes time to
// settle. Velocity 0 in a command means default_velocity().
//
// The profile's numbers are working parameters of the drive, so writing them
// through the library changes the motion at once (see MotionParameter); the
// plant's two constants are set from tests (MotionProfile).
//
// Status while moving: moving (bit 2) stays set from the command until the axis
// stands: the profile has ended and the actual position is within half a count
// of the command at a speed below half a count per second, as a drive reports
// "moving" until it stands. In-position (bit 3) is set once the profile has ended
// and the following error is within the in-position window (possibly while the
// axis still settles). The bit of the kind of motion (origin search, table,
// push, velocity move) clears when a stop is taken, while moving stays set
// through the deceleration: a drive showing moving without its kind's bit after
// a stop has taken it and is decelerating.
//
// Stops: 2032 = 1 decelerates with the deceleration parameter. ZET_MoveStop and
// ZET_EmergencyStop put the same frame on the line, so the drive cannot tell them
// apart by one command: a stop that arrives while a stop is already decelerating
// is taken as a quick stop with the quick-stop deceleration.
//
// Switches: the limit switches (set_limits, default -10^7 and +10^7) and the home
// switch (set_home, default 0) sit at positions the drive knows, so a motion
// towards a limit decelerates to stand at it. The velocity block (2012-2015,
// ZET_MoveVelocity and ZET_MoveToLimit) ends there with the limit bit set: the
// switch is its end. Any other motion whose target lies past a switch also
// stands at it, with the limit bit, and raises AlarmType::LimitSwitch (servo
// off) once standing, unless kParamLimitAlarm is 0. Origin search runs towards the home switch at
// the origin velocity, decelerates after passing it, comes back at a tenth of that speed and stands
// on it with the origin bit set; positions are not reset.
//
// Alarms: a following error beyond its limit raises AlarmType::FollowingError.
// Any alarm switches the servo off; with the servo off the axis stands where it
// is and the command position follows the actual. Any motion command with the
// servo off is not carried out: it raises AlarmType::ServoOff and is answered
// normally.
//
// Status registers are rewritten whenever the model changes (a command, motion
// in progress); set_register() on them holds until then, and on the positions
// (1002-1005), push status and alarm type it sets the model's value.
// set_register(1021, n) renumbers the drive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zetsim {

using Clock = std::chrono::steady_clock;

// Bits of the axis status word, registers 1000-1001.
enum AxisBit : uint32_t {
    kServoOn = 1u << 0,
    kAlarm = 1u << 1,
    kMoving = 1u << 2,
    kInPosition = 1u << 3,  // profile ended, following error within the window
    kOriginFound = 1u << 4,
    kPlusLimit = 1u << 5,
    kMinusLimit = 1u << 6,
    kOriginSearch = 1u << 7,
    kTableRunning = 1u << 8,
    kPushing = 1u << 9,
    kVelocityMove = 1u << 10,
};

// Register 1017 (as include/zetmotion_drive.h names them).
enum class AlarmType : uint16_t { None = 0, ServoOff = 1, FollowingError = 2, LimitSwitch = 3 };
// other values: raise_alarm()

// The simulated drive's own parameter numbers for its motion (working parameter
// p at registers 5000 + 2p, ROM copy at 5200 + 2p; both hold the values of
// MotionProfile::servo() at power-up). Other drives use other numbers.
enum MotionParameter : int {
    kParamAcceleration = 20,      // counts/s^2; 0: the velocity steps
    kParamDeceleration = 21,      // counts/s^2, for moves and stops; 0: stands at once
    kParamQuickStop = 22,         // counts/s^2, a stop repeated while stopping; 0: at once
    kParamPositionGain = 23,      // 1/s (velocity command per count of following error)
    kParamIntegralGain = 24,      // 1/s^2; 0: a P controller
    kParamFeedForward = 25,       // velocity feed-forward, percent of the profile's (0-100)
    kParamFollowingLimit = 26,    // counts; beyond it AlarmType::FollowingError; 0: no check
    kParamInPositionWindow = 27,  // counts
    kParamSCurveMs = 28,          // jerk time in ms (0-1000); 0: trapezoid
    kParamLimitAlarm = 29,        // 1: a switch reached by a move raises an alarm; 0: the bit only
};

// One fixed step of simulated time.
constexpr double kStepSeconds = 0.0001;

// A motion profile: the parameters above and the plant behind them.
struct MotionProfile {
    int32_t acceleration = 10000000;
    int32_t deceleration = 10000000;
    int32_t quick_stop = 100000000;
    int32_t position_gain = 1000;
    int32_t integral_gain = 0;
    int32_t feed_forward = 0;
    int32_t following_limit = 200000;
    int32_t in_position_window = 10;
    int32_t s_curve_ms = 0;
    int32_t limit_alarm = 1;
    // The drive's velocity loop, in rad/s: how fast the actual velocity follows the
    // loop's command; 0: ideal, the actual position is the command position.
    double velocity_bandwidth = 5000;
    double friction = 20;  // viscous friction over inertia, 1/s

    // The default: a stiff servo; ramps of 10^7 counts/s^2, a following error of
    // 1 ms of travel, settling within a few milliseconds.
    static MotionProfile servo() { return {}; }
    // The simulator's earlier motion: no ramps, stops at once, the actual
    // position is the command position, a limit switch sets its bit only.
    static MotionProfile ideal() {
        MotionProfile p;
        p.acceleration = p.deceleration = p.quick_stop = 0;
        p.feed_forward = 100;
        p.limit_alarm = 0;
        p.velocity_bandwidth = 0;
        return p;
    }
};

// Register 1016.
enum class PushStatus : uint16_t { Idle = 0, Running = 1, Contact = 2, NoContact = 3 };

// Answer of function 0x11: slave, 11, 03, d0, d1, d2. The identity word is d0 * 256 + d1.
constexpr uint8_t kIdentityD0 = 0x5A;
constexpr uint8_t kIdentityD1 = 0x01;
constexpr uint8_t kIdentityD2 = 0xFF;

constexpr uint32_t kFlashSize = 256 * 1024;
constexpr int kParameterCount = 100;
constexpr int kTableItems = 256;

// Faults of one drive. A fault changes the reply, not what the drive does with the
// request, except `silent` and the exception range, with which the request is not
// carried out.
struct Faults {
    bool silent = false;         // no reply, request ignored
    unsigned delay_ms = 0;       // wait before the reply (written even when late)
    unsigned byte_delay_ms = 0;  // wait between two reply bytes
    bool bad_crc = false;        // CRC bytes inverted
    int other_slave = -1;        // 0-255: reply under this slave number (CRC valid)
    int other_function = -1;     // 0-255: reply with this function code (CRC valid)
    std::vector<uint8_t> extra;  // appended after the CRC
    unsigned cut_bytes = 0;      // the last N bytes of the reply are not sent
    uint8_t exception_code = 0;  // non-zero: 0x03, 0x06, 0x10 and 0x64 requests
                                 // touching registers [first, last] get it
    uint16_t exception_first = 0;
    uint16_t exception_last = 0;
    // Babbling: the line delivers frames meant for another slave (as a second master's
    // traffic or a faulty drive would). Before the reply (after delay_ms, and paced as
    // the reply is), `babble` stray frames go out, babble_gap_ms apart: each is the
    // drive's reply (before the faults above) under slave number babble_slave, with a
    // valid CRC. kBabbleForever: one stray frame every babble_gap_ms until the
    // master's next byte arrives, or until babble_ms have passed when that is not 0,
    // and no real reply. A request the drive leaves unanswered (silent, send-only)
    // gets no stray frames either.
    int babble = 0;              // 0: off; N > 0: N frames, then the reply
    int babble_slave = -1;       // 0-255; -1: the drive's own number + 1 (mod 256)
    unsigned babble_gap_ms = 2;  // from the end of one frame to the next
    unsigned babble_ms = 0;      // kBabbleForever only: stop after this long; 0: never
    int count = -1;              // > 0: the faults cover this many more requests to the
                                 // drive, then clear themselves; -1: until changed
};
constexpr int kBabbleForever = -1;

// One complete request frame seen on the line.
struct Request {
    Clock::time_point time;      // when its last byte was read
    std::vector<uint8_t> bytes;  // the whole frame, CRC included
    uint8_t slave = 0;
    uint8_t function = 0;
    bool crc_ok = false;
    std::vector<uint8_t> reply;  // the reply the drive gave (before any delay, without
                                 // stray frames), or empty
};

// A snapshot of the motion model.
struct AxisState {
    uint32_t status = 0;
    int32_t command_pos = 0;
    int32_t actual_pos = 0;
    int32_t actual_vel = 0;
    int32_t pos_error = 0;
    uint16_t alarm_type = 0;
    uint16_t push_status = 0;
};

namespace detail {
class DriveModel;
}
class Replay;

class Drive {
public:
    ~Drive();
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    uint8_t address() const;  // the number it answers to now

    uint16_t get_register(uint16_t reg) const;
    void set_register(uint16_t reg, uint16_t value);
    uint32_t get_register32(uint16_t reg) const;  // reg holds the upper half
    void set_register32(uint16_t reg, uint32_t value);
    std::vector<uint16_t> get_registers(uint16_t first, size_t count) const;
    void set_registers(uint16_t first, const std::vector<uint16_t>& values);

    int32_t get_parameter(int p) const;  // working value, 5000 + 2p
    void set_parameter(int p, int32_t value);
    int32_t get_rom_parameter(int p) const;  // 5200 + 2p
    void set_rom_parameter(int p, int32_t value);
    std::vector<uint16_t> get_rom_item(int item) const;  // 32 registers
    void set_rom_item(int item, const std::vector<uint16_t>& regs);
    std::vector<uint8_t> read_flash(uint32_t address, size_t count) const;

    void set_identity(uint8_t d0, uint8_t d1, uint8_t d2);

    AxisState state() const;
    void set_limits(int32_t negative, int32_t positive);  // default -10^7, +10^7
    void set_home(int32_t position);                      // the home switch, default 0
    // Writes the profile's parameters (working and ROM) and sets its plant.
    void set_profile(const MotionProfile& profile);
    void set_inputs(uint32_t inputs);  // registers 1010-1011
    void raise_alarm(uint16_t type);   // as a fault in the drive would
    void set_push_contact(bool present, int32_t position = 0);
    void set_default_velocity(uint32_t counts_per_s);  // default 10000
    void set_origin_velocity(uint32_t counts_per_s);   // default 20000
    void set_reboot_ms(unsigned ms);                   // default 200
    unsigned trigger_pulses() const;                   // pulses since the last arming
    bool rebooting() const;
    bool in_boot_rom() const;  // after a restart into the boot ROM
    unsigned reboots() const;

    void set_faults(const Faults& faults);
    Faults faults() const;
    void clear_faults();

private:
    friend class Bus;
    Drive(std::mutex& mu, uint8_t slave, std::function<Clock::time_point()> clock);
    Clock::time_point motion_now() const { return clock_ ? clock_() : Clock::now(); }
    std::mutex& mu_;  // the bus's mutex, first in its lock order: guards m_
    std::function<Clock::time_point()> clock_;
    std::unique_ptr<detail::DriveModel> m_;
};

// Simulated time on demand: the motion of a bus made with
// BusOptions::motion_clock = clock.function() advances only when the test calls
// advance(), however long the requests take, so a test runs a second of motion at
// once and gets the same trace every time. Any thread may call it.
class SimClock {
public:
    Clock::time_point now() const { return Clock::time_point(Clock::duration(t_.load())); }
    void advance(Clock::duration d) { t_ += d.count(); }
    std::function<Clock::time_point()> function() const {
        return [this] { return now(); };
    }

private:
    std::atomic<Clock::rep> t_{0};
};

struct BusOptions {
    unsigned baud = 0;          // non-zero: replies paced at 10 bits per byte
    unsigned frame_gap_ms = 0;  // silence that ends a partial frame; 0: automatic
    // The time the drives' motion follows; empty: the steady clock. Replies,
    // delays and reboots keep the steady clock.
    std::function<Clock::time_point()> motion_clock;
    // The drives' character framing: 'N', 'E' or 'O' parity and 1 or 2 stop bits.
    // Bytes the master sends while the terminal is set to another framing are
    // dropped, as a drive would see them garbled.
    char parity = 'N';
    unsigned stop_bits = 1;
    // Called on the bus thread after each request is handled, outside the lock.
    std::function<void(const Request&)> trace;
    // Set: the bus answers as a port log recorded (zetsim/replay.h), and its
    // drives, if any, are not asked.
    std::shared_ptr<Replay> replay;
};

class Bus {
public:
    explicit Bus(BusOptions options = {});
    ~Bus();  // stops, closes the terminal, removes the links it made
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    Drive& add_drive(uint8_t slave);  // returns the existing drive for a known number
    Drive* drive(uint8_t slave);      // by the number it answers to now, or null

    void start();
    void stop();  // joins the thread; start() may follow
    bool running() const;

    std::string device_path() const;     // the terminal the master opens
    bool link(const std::string& path);  // symlink path -> device_path()
    void set_baud(unsigned baud);

    std::vector<Request> requests() const;
    void clear_requests();
    bool wait_for_requests(size_t n, unsigned timeout_ms) const;
    // Waits until the bus has answered every request on the line (delays included)
    // and no byte from the master is waiting; false when the timeout ran out.
    bool wait_idle(unsigned timeout_ms) const;

    void hang_up();  // the device goes away
    bool hung_up() const;
    bool inject(const std::vector<uint8_t>& bytes);  // raw bytes to the master
    size_t stray_frames() const;                     // babbling frames written to the master so far

private:
    struct Impl;
    std::unique_ptr<Impl> p_;
};

}  // namespace zetsim
