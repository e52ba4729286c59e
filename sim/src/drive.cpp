// The test's handle on one simulated drive: every call takes the bus's mutex and
// hands over to the drive's model.
#include <mutex>

#include "drive_model.h"
#include "zetsim/simulator.h"

namespace zetsim {

Drive::Drive(std::mutex& mu, uint8_t slave) : mu_(mu), m_(new detail::DriveModel(slave)) {}
Drive::~Drive() = default;

namespace {
using Lock = std::lock_guard<std::mutex>;
}  // namespace

uint8_t Drive::address() const {
  Lock l(mu_);
  return m_->address();
}
uint16_t Drive::get_register(uint16_t reg) const {
  Lock l(mu_);
  m_->update(Clock::now());
  return m_->reg(reg);
}
void Drive::set_register(uint16_t reg, uint16_t value) {
  Lock l(mu_);
  m_->update(Clock::now());
  m_->set_reg(reg, value);
}
uint32_t Drive::get_register32(uint16_t reg) const {
  Lock l(mu_);
  m_->update(Clock::now());
  return (static_cast<uint32_t>(m_->reg(reg)) << 16) | m_->reg(static_cast<uint16_t>(reg + 1));
}
void Drive::set_register32(uint16_t reg, uint32_t value) {
  Lock l(mu_);
  m_->update(Clock::now());
  m_->set_reg(reg, static_cast<uint16_t>(value >> 16));
  m_->set_reg(static_cast<uint16_t>(reg + 1), static_cast<uint16_t>(value));
}
std::vector<uint16_t> Drive::get_registers(uint16_t first, size_t count) const {
  Lock l(mu_);
  m_->update(Clock::now());
  std::vector<uint16_t> out;
  for (size_t i = 0; i < count && first + i < 65536; ++i) out.push_back(m_->reg(static_cast<uint16_t>(first + i)));
  return out;
}
void Drive::set_registers(uint16_t first, const std::vector<uint16_t>& values) {
  Lock l(mu_);
  m_->update(Clock::now());
  for (size_t i = 0; i < values.size() && first + i < 65536; ++i)
    m_->set_reg(static_cast<uint16_t>(first + i), values[i]);
}
int32_t Drive::get_parameter(int p) const {
  return static_cast<int32_t>(get_register32(static_cast<uint16_t>(5000 + 2 * (p & 0xFF))));
}
void Drive::set_parameter(int p, int32_t value) {
  set_register32(static_cast<uint16_t>(5000 + 2 * (p & 0xFF)), static_cast<uint32_t>(value));
}
int32_t Drive::get_rom_parameter(int p) const {
  return static_cast<int32_t>(get_register32(static_cast<uint16_t>(5200 + 2 * (p & 0xFF))));
}
void Drive::set_rom_parameter(int p, int32_t value) {
  set_register32(static_cast<uint16_t>(5200 + 2 * (p & 0xFF)), static_cast<uint32_t>(value));
}
std::vector<uint16_t> Drive::get_rom_item(int item) const {
  Lock l(mu_);
  return m_->rom_item(item);
}
void Drive::set_rom_item(int item, const std::vector<uint16_t>& regs) {
  Lock l(mu_);
  m_->set_rom_item(item, regs);
}
std::vector<uint8_t> Drive::read_flash(uint32_t address, size_t count) const {
  Lock l(mu_);
  return m_->read_flash(address, count);
}
void Drive::set_identity(uint8_t d0, uint8_t d1, uint8_t d2) {
  Lock l(mu_);
  m_->set_identity(d0, d1, d2);
}
AxisState Drive::state() const {
  Lock l(mu_);
  m_->update(Clock::now());
  return m_->state();
}
void Drive::set_limits(int32_t negative, int32_t positive) {
  Lock l(mu_);
  m_->update(Clock::now());
  m_->set_limits(negative, positive);
}
void Drive::set_inputs(uint32_t inputs) {
  Lock l(mu_);
  m_->set_inputs(inputs);
}
void Drive::raise_alarm(uint16_t type) {
  Lock l(mu_);
  m_->update(Clock::now());
  m_->raise_alarm(type);
}
void Drive::set_push_contact(bool present, int32_t position) {
  Lock l(mu_);
  m_->set_push_contact(present, position);
}
void Drive::set_default_velocity(uint32_t v) {
  Lock l(mu_);
  m_->set_default_velocity(v);
}
void Drive::set_origin_velocity(uint32_t v) {
  Lock l(mu_);
  m_->set_origin_velocity(v);
}
void Drive::set_lag_ms(unsigned ms) {
  Lock l(mu_);
  m_->set_lag_ms(ms);
}
void Drive::set_reboot_ms(unsigned ms) {
  Lock l(mu_);
  m_->set_reboot_ms(ms);
}
unsigned Drive::trigger_pulses() const {
  Lock l(mu_);
  m_->update(Clock::now());
  return m_->trigger_pulses();
}
bool Drive::rebooting() const {
  Lock l(mu_);
  return !m_->listening(Clock::now());
}
bool Drive::in_boot_rom() const {
  Lock l(mu_);
  return m_->in_boot_rom();
}
unsigned Drive::reboots() const {
  Lock l(mu_);
  return m_->reboots();
}
void Drive::set_faults(const Faults& faults) {
  Lock l(mu_);
  m_->set_faults(faults);
}
Faults Drive::faults() const {
  Lock l(mu_);
  return m_->faults();
}
void Drive::clear_faults() {
  Lock l(mu_);
  m_->set_faults(Faults{});
}

}  // namespace zetsim
