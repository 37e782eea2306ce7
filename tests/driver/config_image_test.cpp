// Replay of "ZUVCFG1" configuration images.
#include "zuv/driver/config_image.hpp"

#include <cstring>

#include "support/little_endian.hpp"
#include "support/log_capture.hpp"
#include "support/sim_card_test.hpp"
#include "zuv/driver/registers.hpp"

namespace zuv::simcard {
namespace {

using driver::DriverError;
namespace reg = driver::reg;
using testing::append_u32;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogCapture;
using ::testing::Not;

// An image whose header declares `count` writes, followed by `writes`.
std::vector<std::uint8_t> image(
    std::uint32_t count, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& writes) {
  // Eight bytes hold the magic with its terminating NUL, then the count follows, so the header is
  // 12 bytes and each write adds an 8-byte offset and value.
  std::vector<std::uint8_t> bytes(8);
  std::memcpy(bytes.data(), "ZUVCFG1", 8);
  append_u32(bytes, count);
  for (const auto& [offset, value] : writes) {
    append_u32(bytes, offset);
    append_u32(bytes, value);
  }
  return bytes;
}

class ConfigImageTest : public OpenDeviceTest {
 protected:
  // Only the write entries of the card's register trace.
  std::vector<std::string> writes() const { return card.trace({TraceKind::Write}); }
  // The card, given the same image, checks the replay itself.
  void replay(const std::vector<std::uint8_t>& bytes) {
    // The card is given the image before the replay so it has something to check the writes
    // against.
    card.configuration().expect(bytes);
    driver::replay_configuration(device(), bytes);
  }
};

TEST_F(ConfigImageTest, MalformedHeadersAreRefusedBeforeAnything) {
  LogCapture log;
  // Dropping the last byte leaves 11, short of the 12-byte header; changing byte 6 spoils the
  // magic.
  auto short_image = image(0, {});
  short_image.pop_back();
  auto wrong_magic = image(0, {});
  wrong_magic[6] = '2';
  for (const auto& bytes : {short_image, wrong_magic}) {
    EXPECT_EQ(driver_error_of([&] { replay(bytes); }).message(),
              "invalid device data: bad configuration image");
  }
  // Neither image logs anything or touches a register.
  EXPECT_EQ(log.text(), "");
  EXPECT_THAT(card.trace(), IsEmpty());
}

TEST_F(ConfigImageTest, SizeIsTestedAfterTheCountIsLogged) {
  LogCapture log;
  // Two declared writes need 12 + 16 = 28 bytes.
  auto truncated = image(2, {{0x2000, 1}, {0x2004, 2}});
  truncated.pop_back();  // 27 bytes
  EXPECT_EQ(driver_error_of([&] { replay(truncated); }).message(),
            "invalid device data: bad configuration image size");
  EXPECT_THAT(log.text(), HasSubstr("replaying device configuration register_writes=2"));

  // One declared write needs 20 bytes but 28 follow, so extra bytes are refused too.
  auto trailing = image(1, {{0x2000, 1}, {0x2004, 2}});
  EXPECT_EQ(driver_error_of([&] { replay(trailing); }).message(),
            "invalid device data: bad configuration image size");
  // 12 + 8 * 0x20000000 wraps to 12 in 32 bits.
  EXPECT_EQ(driver_error_of([&] { replay(image(0x20000000, {})); }).message(),
            "invalid device data: bad configuration image size");
  EXPECT_THAT(card.trace(), IsEmpty());
}

TEST_F(ConfigImageTest, EmptyImageOnlyClearsTheHspRegisters) {
  // Even with no writes, the replay ends by writing zero to 0x302c and 0x3030.
  card.set_register(reg::kGs1, 9);
  LogCapture log;
  replay(image(0, {}));
  EXPECT_THAT(writes(), ElementsAre("write 0x302c = 0x0", "write 0x3030 = 0x0"));
  EXPECT_THAT(log.text(),
              HasSubstr("discarded captured HSP protocol writes skipped_host_sync_writes=0"));
}

TEST_F(ConfigImageTest, CapturedHandshakeWritesAreSkippedAndCounted) {
  LogCapture log;
  // Writes to kGs1 and kGs2 are dropped and counted as 2. Only kCcsr, at 0x2000, reaches the card
  // before the two closing zero writes.
  replay(image(3, {{reg::kGs1, 5}, {reg::kCcsr, 7}, {reg::kGs2, 1}}));
  EXPECT_THAT(writes(),
              ElementsAre("write 0x2000 = 0x7", "write 0x302c = 0x0", "write 0x3030 = 0x0"));
  EXPECT_EQ(card.register_value(reg::kGs1), 0u);
  EXPECT_EQ(card.register_value(reg::kGs2), 0u);
  EXPECT_THAT(log.text(), HasSubstr("skipped_host_sync_writes=2"));
}

TEST_F(ConfigImageTest, InvalidOffsetStopsTheReplayWithEarlierWritesApplied) {
  const DriverError error = driver_error_of([&] {
    // The first write lands before 0x80000 is refused, and the third is never tried.
    replay(image(3, {{0x2000, 7}, {0x80000, 1}, {0x2004, 2}}));
  });
  EXPECT_EQ(error.message(), "invalid device data: configuration offset 0x80000");
  EXPECT_THAT(writes(), ElementsAre("write 0x2000 = 0x7"));
}

TEST(ReadU32, ReadsLittleEndianAndRefusesShortData) {
  const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
  // Reading at 1 takes bytes 2, 3, 4 and 5, the first as the lowest.
  EXPECT_EQ(driver::read_u32(bytes, 1), 0x05040302u);
  // Offsets 2 and 5 run past the end, 6 starts past it, and ~0 wraps when 4 is added.
  for (const std::uint64_t offset : {2ull, 5ull, 6ull, ~0ull}) {
    EXPECT_EQ(driver_error_of([&] { driver::read_u32(bytes, offset); }).message(),
              "invalid device data: truncated data");
  }
}

}  // namespace
}  // namespace zuv::simcard
