// The test's handle on one simulated drive: every call takes the bus's mutex and
// hands over to the drive's model; a call that reads or changes what the motion
// shows brings the motion up to now first.
#include <mutex>

#include "drive_model.h"
#include "register_map.h"
#include "zetsim/simulator.h"

namespace zetsim {

using detail::DriveModel;

// The mutex is held by reference and has to outlive the drive. The bus thread calls motion_now()
// with it locked, so reading the motion time must not lock it again.
Drive::Drive(std::mutex& mu, uint8_t slave, std::function<Clock::time_point()> clock)
    : mu_(mu), clock_(std::move(clock)), m_(new DriveModel(slave)) {}
Drive::~Drive() = default;

namespace {

// f(model) under the bus's mutex.
template <class F>
auto locked(std::mutex& mu, DriveModel& m, F f) {
    // std::mutex is not recursive, so f must stay on the model and not call a Drive method that
    // locks. The plain auto return type hands back a value, never a reference into the model that
    // would be read after the unlock.
    std::lock_guard<std::mutex> l(mu);
    return f(m);
}

// The same with the motion brought up to `now`.
template <class F>
auto live(std::mutex& mu, DriveModel& m, Clock::time_point now, F f) {
    std::lock_guard<std::mutex> l(mu);
    // Updating under the same lock as f leaves no gap in which the bus thread could serve a
    // request between the two.
    m.update(now);
    return f(m);
}

// A parameter takes two registers, so number 5 sits at window + 10. The mask keeps p within 0 to
// 255: 256 lands on parameter 0 and -1 on 255.
uint16_t parameter_register(uint16_t window, int p) {
    return static_cast<uint16_t>(window + 2 * (p & 0xFF));
}

}  // namespace

uint8_t Drive::address() const {
    return locked(mu_, *m_, [](DriveModel& m) { return m.address(); });
}
uint16_t Drive::get_register(uint16_t reg) const {
    return live(mu_, *m_, motion_now(), [&](DriveModel& m) { return m.reg(reg); });
}
void Drive::set_register(uint16_t reg, uint16_t value) {
    live(mu_, *m_, motion_now(), [&](DriveModel& m) { m.set_reg(reg, value); });
}
uint32_t Drive::get_register32(uint16_t reg) const {
    // Both halves are read under one lock, high word first, so a write by the master cannot fall
    // between them. For reg 65535 the low word comes from register 0.
    return live(mu_, *m_, motion_now(), [&](DriveModel& m) {
        return (static_cast<uint32_t>(m.reg(reg)) << 16) | m.reg(static_cast<uint16_t>(reg + 1));
    });
}
void Drive::set_register32(uint16_t reg, uint32_t value) {
    live(mu_, *m_, motion_now(), [&](DriveModel& m) {
        // set_reg() acts on each half: with a position register the motion first takes the new
        // high word with the old low word, then the full value. The lock hides that middle state
        // from the bus thread.
        m.set_reg(reg, static_cast<uint16_t>(value >> 16));
        m.set_reg(static_cast<uint16_t>(reg + 1), static_cast<uint16_t>(value));
    });
}
std::vector<uint16_t> Drive::get_registers(uint16_t first, size_t count) const {
    return live(mu_, *m_, motion_now(), [&](DriveModel& m) {
        std::vector<uint16_t> out;
        // The sum is a size_t and does not wrap to 0: first 65530 with count 10 gives six values,
        // so the result can be shorter than asked.
        for (size_t i = 0; i < count && first + i < 65536; ++i)
            out.push_back(m.reg(static_cast<uint16_t>(first + i)));
        return out;
    });
}
void Drive::set_registers(uint16_t first, const std::vector<uint16_t>& values) {
    live(mu_, *m_, motion_now(), [&](DriveModel& m) {
        // Values that would go past register 65535 are dropped without notice.
        for (size_t i = 0; i < values.size() && first + i < 65536; ++i)
            m.set_reg(static_cast<uint16_t>(first + i), values[i]);
    });
}
int32_t Drive::get_parameter(int p) const {
    return static_cast<int32_t>(get_register32(parameter_register(detail::reg::kParams, p)));
}
void Drive::set_parameter(int p, int32_t value) {
    // Going through set_reg() makes a changed motion parameter reach the running profile at once.
    set_register32(parameter_register(detail::reg::kParams, p), static_cast<uint32_t>(value));
}
int32_t Drive::get_rom_parameter(int p) const {
    return static_cast<int32_t>(get_register32(parameter_register(detail::reg::kRom, p)));
}
void Drive::set_rom_parameter(int p, int32_t value) {
    // The running value stays as it is until a restart loads the ROM.
    set_register32(parameter_register(detail::reg::kRom, p), static_cast<uint32_t>(value));
}
std::vector<uint16_t> Drive::get_rom_item(int item) const {
    return locked(mu_, *m_, [&](DriveModel& m) { return m.rom_item(item); });
}
void Drive::set_rom_item(int item, const std::vector<uint16_t>& regs) {
    locked(mu_, *m_, [&](DriveModel& m) { m.set_rom_item(item, regs); });
}
std::vector<uint8_t> Drive::read_flash(uint32_t address, size_t count) const {
    return locked(mu_, *m_, [&](DriveModel& m) { return m.read_flash(address, count); });
}
void Drive::set_identity(uint8_t d0, uint8_t d1, uint8_t d2) {
    locked(mu_, *m_, [&](DriveModel& m) { m.set_identity(d0, d1, d2); });
}
AxisState Drive::state() const {
    return live(mu_, *m_, motion_now(), [](DriveModel& m) { return m.state(); });
}
void Drive::set_limits(int32_t negative, int32_t positive) {
    // The time already elapsed is played out under the old limits before the new ones apply.
    live(mu_, *m_, motion_now(), [&](DriveModel& m) { m.set_limits(negative, positive); });
}
void Drive::set_inputs(uint32_t inputs) {
    locked(mu_, *m_, [&](DriveModel& m) { m.set_inputs(inputs); });
}
void Drive::raise_alarm(uint16_t type) {
    live(mu_, *m_, motion_now(), [&](DriveModel& m) { m.raise_alarm(type); });
}
void Drive::set_push_contact(bool present, int32_t position) {
    locked(mu_, *m_, [&](DriveModel& m) { m.set_push_contact(present, position); });
}
void Drive::set_default_velocity(uint32_t v) {
    locked(mu_, *m_, [&](DriveModel& m) { m.set_default_velocity(v); });
}
void Drive::set_origin_velocity(uint32_t v) {
    locked(mu_, *m_, [&](DriveModel& m) { m.set_origin_velocity(v); });
}
void Drive::set_home(int32_t position) {
    live(mu_, *m_, motion_now(), [&](DriveModel& m) { m.set_home(position); });
}
void Drive::set_profile(const MotionProfile& profile) {
    live(mu_, *m_, motion_now(), [&](DriveModel& m) { m.set_profile(profile); });
}
void Drive::set_reboot_ms(unsigned ms) {
    locked(mu_, *m_, [&](DriveModel& m) { m.set_reboot_ms(ms); });
}
unsigned Drive::trigger_pulses() const {
    return live(mu_, *m_, motion_now(), [](DriveModel& m) { return m.trigger_pulses(); });
}
bool Drive::rebooting() const {
    // Compares with Clock::now() rather than motion_now(), because serve() sets the end of a
    // reboot from the request's time on that clock.
    return locked(mu_, *m_, [](DriveModel& m) { return !m.listening(Clock::now()); });
}
bool Drive::in_boot_rom() const {
    return locked(mu_, *m_, [](DriveModel& m) { return m.in_boot_rom(); });
}
unsigned Drive::reboots() const {
    return locked(mu_, *m_, [](DriveModel& m) { return m.reboots(); });
}
void Drive::set_faults(const Faults& faults) {
    // Replaces the whole set; a caller that wants to add a fault starts from faults().
    locked(mu_, *m_, [&](DriveModel& m) { m.set_faults(faults); });
}
Faults Drive::faults() const {
    return locked(mu_, *m_, [](DriveModel& m) { return m.faults(); });
}
// Takes no lock itself: set_faults() does, and a second lock on the same thread would deadlock.
void Drive::clear_faults() { set_faults(Faults{}); }

}  // namespace zetsim
