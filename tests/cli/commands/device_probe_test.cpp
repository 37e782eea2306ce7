/*
 * Runs device-probe in-process against the simulated card. One test sets four registers and checks
 * both the printed line and the card's trace. The other points --device at a node that is absent
 * and checks the open error.
 */
#include <gmock/gmock.h>

#include "device_command_fixture.hpp"
#include "zuv/driver/registers.hpp"

namespace zuv::cli {
namespace {

namespace reg = driver::reg;
using simcard::TraceKind;
using ::testing::ElementsAre;

class DeviceProbeTest : public DeviceCommandTest {};

TEST_F(DeviceProbeTest, ShowsFourRegistersOfTheAttachedCard) {
  card.set_register(reg::kCcsr, 0x1F);
  card.set_register(reg::kAutoloaderControl, 0x00100100);
  // gs1 0x00010005 prints as 5 and gs2 0xFFFF0000 prints as 0, so neither value appears as the
  // whole word.
  card.set_register(reg::kGs1, 0x00010005);
  card.set_register(reg::kGs2, 0xFFFF0000);
  const auto result = testing::run_cli({"device-probe"}, {}, &card);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(testing::result_lines(result.out),
              ElementsAre("ccsr=0x0000001f autoloader=0x00100100 gs1=5 gs2=0 attach=PASS"));
  // Opened and attached only: no signals blocked, no initialisation.
  EXPECT_FALSE(card.signals_blocked());
  // Only the attach and set-id requests come before the four register reads, which run in the
  // order the line prints them.
  EXPECT_THAT(
      card.trace({TraceKind::Request, TraceKind::Read}),
      ElementsAre("request attach 0", "request set-id 0", "read 0x2000 = 0x1f",
                  "read 0x2068 = 0x100100", "read 0x302c = 0x10005", "read 0x3030 = 0xffff0000"));
}

TEST_F(DeviceProbeTest, AMissingNodeIsTheOpenError) {
  const auto result = testing::run_cli({"device-probe", "--device", "/dev/zuv7"}, {}, &card);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err,
              ::testing::StartsWith("Error: open ZUV device: No such file or directory\n"));
}

}  // namespace
}  // namespace zuv::cli
