/*
 * Takes one snapshot of the card's state registers through the Device; the two HSP values are only
 * their low 16 bits.
 */
#include "zuv/driver/probe.hpp"

#include "zuv/driver/registers.hpp"
#include "zuv/driver/sync_marks.hpp"

namespace zuv::driver {

ProbeRegisters read_probe_registers(Device& device) {
  ProbeRegisters probe;
  probe.ccsr = device.read_config(reg::kCcsr);
  probe.autoloader = device.read_config(reg::kAutoloaderControl);
  probe.gs1 = read_mark(device, reg::kGs1);
  probe.gs2 = read_mark(device, reg::kGs2);
  return probe;
}

}  // namespace zuv::driver
