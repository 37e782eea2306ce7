#pragma once
// The registers that show, without initialising the card, what state it is in.
#include <cstdint>

#include "zuv/driver/device.hpp"

namespace zuv::driver {

struct ProbeRegisters {
  std::uint32_t ccsr = 0;
  std::uint32_t autoloader = 0;  // the autoloader's control and status
  std::uint32_t gs1 = 0;         // the marks of the two HSP registers
  std::uint32_t gs2 = 0;
};

// Reads ccsr, the autoloader's control and status, gs1 and gs2, in this order.
ProbeRegisters read_probe_registers(Device& device);

}  // namespace zuv::driver
