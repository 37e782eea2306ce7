// Synchronization marks and the waits on them.
#include "zuv/driver/sync_marks.hpp"

#include <gmock/gmock.h>

#include "support/log_capture.hpp"
#include "support/sim_card_test.hpp"
#include "zuv/driver/registers.hpp"

namespace zuv::simcard {
namespace {

using driver::DriverError;
namespace reg = driver::reg;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogCapture;

// Only register reads, writes, sleeps and fences go into the traces these tests compare.
constexpr auto kRegisterKinds = {TraceKind::Read, TraceKind::Write, TraceKind::Sleep,
                                 TraceKind::Fence};

class SyncMarksTest : public OpenDeviceTest {
 protected:
  std::vector<std::string> register_trace() const { return card.trace(kRegisterKinds); }
};

// The mark's range is checked before the register, so 0x3044 with 0x10000 gets the range error.
// The empty trace shows that none of the three rejected calls reaches the card.
TEST_F(SyncMarksTest, SyncWritesTestTheMarkThenTheRegister) {
  EXPECT_EQ(
      driver_error_of([&] { driver::write_sync_mark(device(), reg::kGs1, 0x10000); }).message(),
      "invalid device data: HSP mark out of range");
  EXPECT_EQ(driver_error_of([&] { driver::write_sync_mark(device(), 0x3044, 0x10000); }).message(),
            "invalid device data: HSP mark out of range");
  EXPECT_EQ(driver_error_of([&] { driver::write_sync_mark(device(), 0x3044, 1); }).message(),
            "invalid device data: 0x3044 is not an HSP synchronization control register");
  EXPECT_THAT(register_trace(), IsEmpty());

  // With gs2 frozen the card keeps the mark, so the read-back right after the write sees 0xffff,
  // the largest mark accepted.
  card.freeze(reg::kGs2);
  driver::write_sync_mark(device(), reg::kGs2, 0xFFFF);
  EXPECT_THAT(register_trace(), ElementsAre("write 0x3030 = 0xffff", "read 0x3030 = 0xffff"));
}

TEST_F(SyncMarksTest, MarkAndItsWaitReadThenSleepUntilTheCardTakesIt) {
  LogCapture log;
  driver::set_mark(device(), 5);
  driver::wait_mark(device(), reg::kGs1, 0, std::chrono::seconds(10));
  // The card clears gs1 50 µs after the mark: the wait reads, sleeps 100 µs, reads again.
  EXPECT_THAT(register_trace(),
              ElementsAre("write 0x302c = 0x5", "read 0x302c = 0x5", "read 0x302c = 0x5",
                          "sleep 100us", "read 0x302c = 0x0"));
  EXPECT_THAT(log.text(),
              HasSubstr("waiting for HSP mark register=0x302c expected=0 timeout_ms=10000"));
  EXPECT_THAT(log.text(), HasSubstr("observed HSP mark register=0x302c observed=0"));
}

TEST_F(SyncMarksTest, WaitComparesTheLowHalfOnly) {
  card.set_register(reg::kGs2, 0x00050000);
  // The low half of 0x50000 is 0, so the first read matches and no sleep follows.
  driver::wait_mark(device(), reg::kGs2, 0, std::chrono::seconds(10));
  EXPECT_THAT(register_trace(), ElementsAre("read 0x3030 = 0x50000"));
}

TEST_F(SyncMarksTest, WaitTimesOutWithTheLastObservedValue) {
  card.freeze(reg::kGs1);
  driver::set_mark(device(), 1);
  const DriverError error =
      driver_error_of([&] { driver::wait_mark(device(), reg::kGs1, 0, std::chrono::seconds(10)); });
  EXPECT_EQ(error.kind(), DriverError::Kind::Timeout);
  EXPECT_EQ(error.message(), "device timeout: HSP register 0x302c: expected 0, observed 1");
  // The wait gives up at its 10 s deadline, within 1 ms of it.
  EXPECT_GE(card.elapsed(), std::chrono::seconds(10));
  EXPECT_LT(card.elapsed(), std::chrono::seconds(10) + std::chrono::milliseconds(1));

  // A mark above 16 bits can never be observed (on a plain register: the card
  // only ever clears gs1 and gs2, and a wait on them ends at 0).
  card.set_register(0x4000, 0x10000);
  // The observed value is the low half, 0 here, so a mark of 0x10000 can never match.
  EXPECT_EQ(driver_error_of([&] {
              driver::wait_mark(device(), 0x4000, 0x10000, std::chrono::milliseconds(1));
            }).message(),
            "device timeout: HSP register 0x4000: expected 65536, observed 0");
}

TEST_F(SyncMarksTest, AMatchReadAfterTheDeadlineStillWins) {
  // Reads come at 1, 102, ..., 910 and 1011 µs; the card answers at 1005 µs,
  // after the 1 ms deadline has passed.
  card.after(std::chrono::microseconds(1005), [&] { card.set_register(0x4000, 7); });
  // The read after the deadline is still compared, so the wait returns instead of timing out.
  driver::wait_mark(device(), 0x4000, 7, std::chrono::milliseconds(1));
  EXPECT_EQ(register_trace().back(), "read 0x4000 = 0x7");
}

TEST_F(SyncMarksTest, WaitNeedsNoHspRegister) {
  card.set_register(0x2000, 0x10003);
  // 0x2000 is no HSP register, yet its low half 3 matches. 0x2002 is then refused as a
  // configuration offset.
  driver::wait_mark(device(), 0x2000, 3, std::chrono::milliseconds(1));
  EXPECT_EQ(driver_error_of([&] {
              driver::wait_mark(device(), 0x2002, 3, std::chrono::milliseconds(1));
            }).message(),
            "invalid device data: configuration offset 0x2002");
}

TEST_F(SyncMarksTest, ClearingHostSyncMarksChecksEachRegister) {
  card.set_register(reg::kGs1, 3);
  card.set_register(reg::kGs2, 4);
  // Each register is written 0 and read back before the next one is touched.
  driver::clear_host_sync_marks(device());
  EXPECT_THAT(register_trace(), ElementsAre("write 0x302c = 0x0", "read 0x302c = 0x0",
                                            "write 0x3030 = 0x0", "read 0x3030 = 0x0"));
  card.clear_trace();

  card.stick_register(reg::kGs1, 7);
  // The stuck gs1 fails at its own read-back, so gs2 is never written.
  EXPECT_EQ(driver_error_of([&] { driver::clear_host_sync_marks(device()); }).message(),
            "invalid device data: HSP register 0x302c did not clear: observed 7");
  EXPECT_THAT(register_trace(), ElementsAre("write 0x302c = 0x0", "read 0x302c = 0x7"));

  // Only the low half has to clear.
  card.stick_register(reg::kGs1, 0xABCD0000);
  card.stick_register(reg::kGs2, 0x10002);
  // gs1 passes because the low half of 0xABCD0000 is 0. gs2 then fails with its low half, 2.
  EXPECT_EQ(driver_error_of([&] { driver::clear_host_sync_marks(device()); }).message(),
            "invalid device data: HSP register 0x3030 did not clear: observed 2");
}

TEST_F(SyncMarksTest, AutoloaderWaitPollsTheBusyBit) {
  // An idle autoloader answers the first read with busy bit 0x100 clear, so no sleep follows.
  driver::wait_autoloader(device(), std::chrono::seconds(2));
  EXPECT_THAT(register_trace(), ElementsAre("read 0x2068 = 0x0"));

  // Busy for 150 µs, the autoloader is read at about 0, 100 and 200 µs, and bit 0x100 is clear
  // only at the third read.
  card.set_autoloader_busy_time(std::chrono::microseconds(150));
  device().write_config(reg::kAutoloaderControl, 0x00100100);
  card.clear_trace();
  driver::wait_autoloader(device(), std::chrono::seconds(2));
  EXPECT_THAT(register_trace(),
              ElementsAre("read 0x2068 = 0x100100", "sleep 100us", "read 0x2068 = 0x100100",
                          "sleep 100us", "read 0x2068 = 0x100000"));

  // The frozen control register keeps 0x100 set, so the wait ends after its 2 s with a Timeout
  // error.
  card.freeze(reg::kAutoloaderControl);
  device().write_config(reg::kAutoloaderControl, 0x100);
  const DriverError error =
      driver_error_of([&] { driver::wait_autoloader(device(), std::chrono::seconds(2)); });
  EXPECT_EQ(error.message(), "device timeout: hardware autoloader");
  EXPECT_EQ(error.kind(), DriverError::Kind::Timeout);
}

}  // namespace
}  // namespace zuv::simcard
