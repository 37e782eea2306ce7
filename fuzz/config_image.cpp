// Configuration-image replay on any bytes, on a freshly opened simulated
// card: the replay succeeds or throws a DriverError, and the driver never
// touches the card outside its register window.
#include "zuv/driver/config_image.hpp"

#include <cstdio>
#include <cstdlib>

#include "harness.hpp"
#include "simcard/sim_card.hpp"
#include "zuv/driver/device.hpp"
#include "zuv/driver/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zuv::fuzz::install_logger();
  zuv::simcard::SimCard card;
  {
    zuv::driver::Device device = zuv::driver::Device::open(card, zuv::simcard::SimCard::kNodePath);
    try {
      zuv::driver::replay_configuration(device, zuv::fuzz::bytes_of(data, size));
    } catch (const zuv::driver::DriverError&) {
    }
  }
  // Card models may object to what an image writes; an access the driver
  // should have refused ("register ... at invalid offset ...") is its fault.
  for (const auto& violation : card.violations()) {
    if (violation.starts_with("register ")) {
      std::fprintf(stderr, "driver fault: %s\n", violation.c_str());
      std::abort();
    }
  }
  if (!card.leftovers().empty()) {
    std::fprintf(stderr, "left behind: %s\n", card.leftovers().front().c_str());
    std::abort();
  }
  return 0;
}
