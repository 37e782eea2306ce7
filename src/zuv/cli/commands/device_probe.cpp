#include <fmt/format.h>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/device_bringup.hpp"
#include "zuv/driver/device.hpp"
#include "zuv/driver/probe.hpp"

namespace zuv::cli {

// Opens the card (no signals blocked, no initialisation) and shows four
// registers.
void run(const DeviceProbe& args, Context& context) {
  driver::Device device = driver::Device::open(device_platform(context), args.device);
  const driver::ProbeRegisters probe = driver::read_probe_registers(device);
  context.out << fmt::format("ccsr=0x{:08x} autoloader=0x{:08x} gs1={} gs2={} attach=PASS\n",
                             probe.ccsr, probe.autoloader, probe.gs1, probe.gs2);
}

}  // namespace zuv::cli
