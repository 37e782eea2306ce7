// Tile debug register access and break-on-sync.
#include "zuv/driver/tile_debug.hpp"

#include <gmock/gmock.h>

#include "simcard/sim_card_test.hpp"

namespace zuv::simcard {
namespace {

using ::testing::ElementsAre;

class TileDebugTest : public OpenDeviceTest {
 protected:
  static std::uint32_t tdi_offset(std::uint16_t tile) {
    return static_cast<std::uint32_t>(driver::tdi::register_offset(tile, driver::tdi::kBreakRegister));
  }
};

TEST_F(TileDebugTest, RegistersLieInEachTilesBlock) {
  card.set_register(0x30000 + 0x40 * 1471 + 4 * 8, 0x8);
  EXPECT_EQ(device().read_tile_debug(1471, 8), 0x8u);
  device().write_tile_debug(3, 9, 6);
  EXPECT_EQ(card.register_value(0x30000 + 0x40 * 3 + 4 * 9), 6u);
}

TEST_F(TileDebugTest, BreakOnSyncChangesOnlyItsBit) {
  card.set_register(tdi_offset(5), 0x0F);
  device().set_break_on_sync(5, true);
  card.set_register(tdi_offset(9), 0xFF);
  device().set_break_on_sync(9, false);
  EXPECT_THAT(card.trace({TraceKind::Read, TraceKind::Write}),
              ElementsAre("read 0x30154 = 0xf", "write 0x30154 = 0x2f", "read 0x30254 = 0xff", "write 0x30254 = 0xdf"));
}

TEST_F(TileDebugTest, ABlockBeyondTheWindowIsRefusedBeforeAnyAccess) {
  EXPECT_EQ(driver_error_of([&] { device().set_break_on_sync(0x1400, true); }).message(),
            "invalid device data: configuration offset 0x80014");
  EXPECT_EQ(driver_error_of([&] { device().read_tile_debug(0xFFFF, 0); }).message(),
            "invalid device data: configuration offset 0x42ffc0");
  EXPECT_TRUE(card.trace().empty());
}

}  // namespace
}  // namespace zuv::simcard
