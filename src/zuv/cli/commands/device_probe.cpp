#include <fmt/format.h>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/device_bringup.hpp"
#include "zuv/driver/device.hpp"
#include "zuv/driver/registers.hpp"

namespace zuv::cli {

// Opens the card (no signals blocked, no initialisation) and shows four
// registers.
void run(const DeviceProbe& args, Context& context) {
  namespace reg = driver::reg;
  driver::Device device = driver::Device::open(device_platform(context), args.device);
  const std::uint32_t ccsr = device.read_config(reg::kCcsr);
  const std::uint32_t autoloader = device.read_config(reg::kAutoloaderControl);
  const std::uint32_t gs1 = device.read_config(reg::kGs1) & 0xFFFF;
  const std::uint32_t gs2 = device.read_config(reg::kGs2) & 0xFFFF;
  context.out << fmt::format("ccsr=0x{:08x} autoloader=0x{:08x} gs1={} gs2={} attach=PASS\n", ccsr,
                             autoloader, gs1, gs2);
}

}  // namespace zuv::cli
