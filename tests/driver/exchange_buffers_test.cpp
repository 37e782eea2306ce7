// Exchange-buffer registers and the guard that parks and restores them.
#include "zuv/driver/exchange_buffers.hpp"

#include <fmt/format.h>

#include "support/sim_card_test.hpp"
#include "zuv/driver/registers.hpp"

namespace zuv::simcard {
namespace {

using driver::ExchangeBufferGuard;
namespace xb = driver::xb;
namespace reg = driver::reg;
using ::testing::ElementsAreArray;

// Instances 0 to 7 lie 0x400 apart starting at 0x5404, and instances 8 to 15 lie 0x400 apart
// starting at 0x1B804. Control values repeat with period 64, so control(64) equals control(0).
TEST(ExchangeBufferRegisters, AddressesAndControlValues) {
  EXPECT_EQ(xb::address(0), 0x5404u);
  EXPECT_EQ(xb::address(7), 0x7004u);
  EXPECT_EQ(xb::address(8), 0x1B804u);
  EXPECT_EQ(xb::address(15), 0x1D404u);
  EXPECT_EQ(xb::control(0), 0x2u);
  EXPECT_EQ(xb::control(1), 0x20820Au);
  EXPECT_EQ(xb::control(63), 0x7FFFFFAu);
  EXPECT_EQ(xb::control(64), xb::control(0));
}

class ExchangeBufferGuardTest : public OpenDeviceTest {
 protected:
  // Reads the current value of every exchange-buffer instance, in instance order.
  std::vector<std::uint32_t> instances() const {
    std::vector<std::uint32_t> values;
    for (std::uint32_t n = 0; n < xb::kInstances; ++n) {
      values.push_back(card.register_value(xb::address(n)));
    }
    return values;
  }
  // Builds the expected instance values: the first eight set to one value, the last eight to
  // another.
  static std::vector<std::uint32_t> settings(std::uint32_t first_eight, std::uint32_t last_eight) {
    std::vector<std::uint32_t> values(8, first_eight);
    values.resize(16, last_eight);
    return values;
  }
};

TEST_F(ExchangeBufferGuardTest, ParksLoadsAndRestores) {
  // Equal to xb::control(63), the value every instance is parked at.
  constexpr std::uint32_t kParked = 0x7FFFFFA;
  card.set_register(reg::kCcsr, 0xFFFFFFFF);
  {
    ExchangeBufferGuard guard(device());
    // Construction first reads the register at 0x2000 and parks all 16 instances. It then writes
    // that register with bits 1 and 10 cleared (0xffffffff becomes 0xfffffbfd) and reads it back.
    std::vector<std::string> expected{"read 0x2000 = 0xffffffff"};
    for (std::uint32_t n = 0; n < 16; ++n) {
      expected.push_back(fmt::format("write 0x{:x} = 0x7fffffa", xb::address(n)));
    }
    expected.push_back("write 0x2000 = 0xfffffbfd");
    expected.push_back("read 0x2000 = 0xfffffbfd");
    EXPECT_THAT(card.trace({TraceKind::Read, TraceKind::Write}), ElementsAreArray(expected));
    EXPECT_EQ(instances(), settings(kParked, kParked));

    // restore_primary sets the first eight instances to control(0) and leaves the register at
    // 0x2000 cleared.
    guard.restore_primary();
    EXPECT_EQ(instances(), settings(0x2, kParked));
    EXPECT_EQ(card.register_value(reg::kCcsr), 0xFFFFFBFDu);

    // restore_all sets the last eight instances to control(1) and writes back the value read at
    // construction, which is then read back again.
    guard.restore_all();
    EXPECT_EQ(instances(), settings(0x2, 0x20820A));
    EXPECT_EQ(card.register_value(reg::kCcsr), 0xFFFFFFFFu);
    EXPECT_EQ(card.trace({TraceKind::Read}).back(), "read 0x2000 = 0xffffffff");

    // Whatever happened meanwhile, releasing the guard restores everything once more.
    card.set_register(xb::address(12), kParked);
    card.set_register(reg::kCcsr, 0);
  }
  // Destruction restored the same values, even though they had been changed after restore_all.
  EXPECT_EQ(instances(), settings(0x2, 0x20820A));
  EXPECT_EQ(card.register_value(reg::kCcsr), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace zuv::simcard
