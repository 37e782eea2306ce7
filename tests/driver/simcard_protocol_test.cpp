// The simulated card holds the driver to the protocol the other tests rely
// on: these are the faults its teardown checks would report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "simcard/card_protocol.hpp"
#include "simcard/sim_card.hpp"
#include "support/device_fixtures.hpp"
#include "zuv/driver/device.hpp"
#include "zuv/driver/error.hpp"
#include "zuv/driver/host_buffer.hpp"
#include "zuv/driver/loader.hpp"
#include "zuv/driver/sync_marks.hpp"
#include "zuv/driver/tile_debug.hpp"

namespace zuv::simcard {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

// Runs `action` on an opened device of `card` and releases the device.
template <typename Action>
void with_device(SimCard& card, Action&& action) {
  // The device belongs to this call's scope, so it is closed before the caller inspects the card's
  // violations and leftovers.
  driver::Device device = driver::Device::open(card, SimCard::kNodePath);
  action(device);
}

// A 1 KiB bootloader installed on `tiles` tiles, step by step as the loader does.
void install_bootloader(driver::Device& device, std::uint32_t tiles) {
  device.write_config(card::kAutoloaderControl, 0);
  // 256 32-bit words make the 1 KiB bootloader. The card accepts only 1 to 4 whole KiB of words.
  for (std::uint32_t word = 0; word < 256; ++word) {
    device.write_config(card::kAutoloaderData, word);
    // The control register is read after every 32nd word. Writing 33 words without such a read is
    // reported as a FIFO overflow at word 32.
    if (word % 32 == 31) device.read_config(card::kAutoloaderControl);
  }
  device.write_config(card::kAutoloaderDescriptor, 0x02000400);
  device.write_config(card::kAutoloaderControl, 0x0010013F);
  // Each descriptor and control pair is followed by a wait on the autoloader, so the second pair
  // is written only once the first has finished.
  driver::wait_autoloader(device, 2s);
  device.write_config(card::kAutoloaderDescriptor, 0x0209C001);
  // The tile count minus one goes in from bit 9: for 64 tiles, (63 << 9) | 0x13F is 0x7F3F.
  device.write_config(card::kAutoloaderControl, ((tiles - 1) << 9) | 0x13F);
  driver::wait_autoloader(device, 2s);
}

// The buffer is declared after the device, so leaving the block unmaps it first, while it is still
// attached, and then closes the device with it attached. No prelude write came before the attach
// either.
TEST(SimCardProtocol, ReportsAttachWithoutPreludeAndUnmappingAttachedMemory) {
  SimCard card;
  {
    driver::Device device = driver::Device::open(card, SimCard::kNodePath);
    driver::HostBuffer buffer = driver::HostBuffer::create(card, 4096);
    buffer.attach(device, 3);
  }
  EXPECT_THAT(card.violations(),
              ElementsAre("host buffer 3 attached without 0x800 written to 0x3044 before it",
                          "host memory unmapped while attached as host buffer 3"));
  EXPECT_THAT(card.leftovers(), ElementsAre("host buffer 3 still attached at close"));
}

TEST(SimCardProtocol, ReportsUnknownRequestsAndStrayRegisterAccess) {
  SimCard card;
  {
    driver::Device device = driver::Device::open(card, SimCard::kNodePath);
    // The card refuses a request it does not know, so the driver throws.
    EXPECT_THROW(device.ioctl_value(0xC008ED99, 0, "made up"), driver::DriverError);
  }
  // With no device open there is no configuration window, so this read is reported as stray
  // access.
  card.read32(nullptr, 0x2000);  // after the device is gone
  EXPECT_THAT(card.violations(),
              ElementsAre("unknown request 0xc008ed99",
                          "register read 0x2000 without a mapped configuration window"));
  EXPECT_THAT(card.leftovers(), IsEmpty());
}

TEST(SimCardProtocol, ReportsWhatARunLeavesBehind) {
  SimCard card;
  // These raw calls bypass the driver, and this first open is reported as descriptor 3.
  const int fd = card.open(SimCard::kNodePath, 0x80002);
  void* memory = card.mmap(nullptr, 4096, 0x3, 0x8022, -1, 0);
  // Leftovers reflect the card's current state: both show while open, and both vanish once
  // unmapped and closed, with no violation.
  EXPECT_THAT(card.leftovers(), ElementsAre("device node still open as descriptor 3",
                                            "host memory of 4096 bytes still mapped"));
  card.munmap(memory, 4096);
  card.close(fd);
  EXPECT_THAT(card.leftovers(), IsEmpty());
  EXPECT_THAT(card.violations(), IsEmpty());
}

TEST(SimCardProtocol, HoldsTheStartUpToItsOrderAndItsReset) {
  SimCard card;
  with_device(card, [](driver::Device& device) {
    device.ioctl_value(card::request::kStopMonitoring, 0, "stop");
    // The first start-up mailbox message is not the expected control-unit reset, and the report
    // quotes both messages.
    device.mailbox({{0x4078120E, 0, 0, 0, 0}});
    // Notify-reset arrives where start-monitoring is expected next.
    device.ioctl_value(card::request::kNotifyReset, 0, "notify");
    const std::uint32_t id = 1;
    // Only the secondary ID 0 is accepted.
    device.ioctl_pointer(card::request::kSetSecondaryId, &id, "id");
    device.mailbox({{7, 0, 0, 0, 0}});  // outside the start-up, any message
  });
  EXPECT_THAT(
      card.violations(),
      ElementsAre(
          "start-up mailbox request 0x4078120e 0x0 0x0 0x0 0x0, expected the control-unit reset "
          "0x4078020e 0x0 0x0 0x0 0x0",
          "request notify-reset out of the start-up order, expected start-monitoring",
          "request set-secondary-id with the ID 1, expected 0"));

  SimCard refusing;
  // The card answers the reset with a high half other than 0x4078. Going on to start-monitoring
  // afterwards is then the violation.
  refusing.set_mailbox_reply({0x4079020E, 0, 0, 0, 0});
  with_device(refusing, [](driver::Device& device) {
    device.ioctl_value(card::request::kStopMonitoring, 0, "stop");
    device.mailbox(driver::MailboxMessage{{0x4078020E, 0, 0, 0, 0}});
    device.ioctl_value(card::request::kStartMonitoring, 0, "start");
  });
  EXPECT_THAT(refusing.violations(),
              ElementsAre("start-up went on after the control unit answered its reset with "
                          "0x4079020e, expected the high half 0x4078"));
}

TEST(SimCardProtocol, HoldsWaitsToTheirIntervalTheirEndAndTheirTime) {
  SimCard card;
  with_device(card, [&](driver::Device& device) {
    // A wait on gs2 for anything but the 0 the card answers with.
    EXPECT_THROW(driver::wait_mark(device, card::kGs2, 5, 1ms), driver::DriverError);
    // The read of 0x4000 followed by a 50 µs sleep is held to the 100 µs polling interval. The
    // fence between the two sleeps leaves the 100 µs sleep with no poll before it.
    device.read_config(0x4000);
    card.sleep_for(50us);
    device.full_fence();
    card.sleep_for(100us);
    // A wait far beyond the longest of the protocol is stopped.
    card.stick_register(card::kGs1, 1);
    // The card stops a poll after 10000 ms and throws std::runtime_error, not a DriverError, so
    // the 60 s wait ends before 11 s on the card's clock.
    EXPECT_THROW(driver::wait_mark(device, card::kGs1, 0, 60s), std::runtime_error);
    EXPECT_LT(card.elapsed(), 11s);
  });
  EXPECT_THAT(
      card.violations(),
      ElementsAre(
          "host slept and read 0x3030 again after it read 0x0, which ends the wait",
          "host slept 50us between reads of 0x4000, expected 100us",
          "host slept 100us without polling a register before it",
          "host polled 0x302c for more than 10000ms, longer than any wait of the protocol"));
}

TEST(SimCardProtocol, TakesOneMarkOnGs1AtATime) {
  SimCard card;
  card.freeze(card::kGs1);  // the card never takes a mark
  with_device(card, [](driver::Device& device) {
    driver::set_mark(device, 1);
    driver::set_mark(device, 2);
    device.write_config(card::kGs1, 0);  // a clear is no mark
  });
  EXPECT_THAT(card.violations(), ElementsAre("mark 2 written to gs1 before the card took mark 1"));
}

TEST(SimCardProtocol, HoldsABootloaderInstallToItsOrder) {
  SimCard card;
  with_device(card, [](driver::Device& device) {
    device.write_config(card::kAutoloaderControl, 0);
    // 33 words with no control read in between: the FIFO overflows at word 32, and 33 words are
    // not a whole KiB.
    for (std::uint32_t word = 0; word < 33; ++word) {
      device.write_config(card::kAutoloaderData, word);
    }
    device.write_config(card::kAutoloaderDescriptor, 0x02000400);
    // Once the loader has begun, only the card's registers.
    device.write_config(0x4000, 1);
  });
  EXPECT_THAT(card.violations(),
              ElementsAre("autoloader FIFO overflow at word 32",
                          "autoloader given 33 bootloader words, not 1 to 4 whole KiB",
                          "autoloader descriptor with 33 words still in the FIFO",
                          "autoloader zone descriptor 0x2000400, expected 0x2000000",
                          "register 0x4000 written after the loader began; it is not in the "
                          "card's register map"));
  // After the rejected install, no tiles are recorded as holding the bootloader.
  EXPECT_FALSE(card.autoloader().installed_tiles().has_value());

  SimCard too_many;
  // 2112 is a whole number of 64-tile batches but exceeds 2048.
  with_device(too_many, [](driver::Device& device) { install_bootloader(device, 2112); });
  EXPECT_THAT(
      too_many.violations(),
      ElementsAre(
          "autoloader asked to install the bootloader on 2112 tiles, not whole batches of 64 up to "
          "2048"));
}

TEST(SimCardProtocol, ChecksEveryBatchTheBootloaderIsHanded) {
  SimCard card;
  with_device(card, [&](driver::Device& device) {
    // A batch handed over before any bootloader is on the tiles.
    device.write_config(card::kAttachPrelude, card::kAttachPreludeValue);
    driver::HostBuffer early = driver::HostBuffer::create(card, 4096);
    early.attach(device, 0);
    driver::set_mark(device, 1);
    // The card still clears gs1 after reporting this mark, so the wait ends without throwing.
    driver::wait_mark(device, card::kGs1, 0, 10s);
    device.detach_buffer(0);

    // Then a 1 KiB bootloader on 64 tiles, and a batch whose first slot
    // points past the frames, handed over without a fence and with the
    // exchange buffers and ccsr as they were.
    install_bootloader(device, 64);
    EXPECT_EQ(card.autoloader().installed_tiles(), 64u);
    device.write_config(card::kAttachPrelude, card::kAttachPreludeValue);
    driver::HostBuffer transport = driver::HostBuffer::create(card, 0x2842000);
    transport.bytes_mut()[0] = std::byte{0x10};  // slot 0 at 0x1010
    // Bytes 0 and 1 form the little-endian offset 0x1010 for slot 0, and its frame count stays 0.
    // The card expects slot 0's frames at 0x1000.
    transport.bytes_mut()[1] = std::byte{0x10};
    transport.attach(device, 0);
    // No full_fence precedes this mark, and the exchange buffers and ccsr were never set for
    // loading; each of these is reported for batch 0.
    driver::set_mark(device, 1);
    // Letting go of the transport without restoring the exchange buffers is reported as well.
    device.detach_buffer(0);
  });
  const auto& violations = card.violations();
  EXPECT_THAT(
      violations,
      Contains("mark 1 on gs1 with host buffer 0 attached before any bootloader was installed"));
  EXPECT_THAT(violations, Contains("loader mark 0 without a memory fence before it"));
  EXPECT_THAT(violations, Contains("batch 0: exchange buffer 8 is 0x0, expected 0x7fffffa"));
  EXPECT_THAT(
      violations,
      Contains("batch 0: ccsr is 0xffffffff, expected 0xffffffff with bits 1 and 10 cleared, "
               "0xfffffbfd"));
  EXPECT_THAT(violations,
              Contains("batch 0 slot 0: 0 frames at 0x1010, expected frames at 0x1000"));
  // Letting go of the transport with the exchange buffers not put back.
  EXPECT_THAT(violations,
              Contains("host buffer 0 detached with exchange buffer 15 at 0x0, expected 0x20820a"));
  // The rejected batch leaves no tile recorded.
  EXPECT_TRUE(card.tile_loader().tiles().empty());
}

TEST(SimCardProtocol, StartsALoadedApplicationAfterThe3044Write) {
  SimCard card;
  with_device(card, [&](driver::Device& device) {
    // A full load through the driver's Loader, then a start-up mark with no 0x800 written to
    // 0x3044 before it.
    driver::Loader(device, testing::bootloader_elf()).load(testing::loader_application(), 0);
    driver::set_mark(device, 1);
  });
  EXPECT_THAT(card.violations(),
              ElementsAre("start-up mark 1 on gs1 without 0x800 written to 0x3044 before it"));
}

TEST(SimCardProtocol, HoldsTileDebugAccessToItsRules) {
  SimCard card;
  TileDebugModel& tiles = card.tile_debug();
  with_device(card, [&](driver::Device& device) {
    // Context 0 of tile 3 is put in the state the card treats as stopped, so the stop request 0x1
    // finds it already stopped.
    tiles.set_context_state(3, 0, 2);
    driver::write_tile_debug(device, 3, card::debug::kRunBreak, 0x1);
    // 0x21 also changes bit 0, besides break-on-sync 0x20, which is the only bit the host may
    // change.
    driver::write_tile_debug(device, 3, card::debug::kBreakControls, 0x21);
    // An address outside tile memory, in a stopped context.
    tiles.set_context_state(4, 0, 2);
    // 0x4BFFC lies one word below the start of tile memory at 0x4C000.
    driver::read_tile_word_in_context(device, 4, 0, 0x4BFFC);
    // The result read while the instruction is still busy.
    tiles.set_context_state(5, 0, 2);
    // The instruction stays busy, so reading the data register after issuing it is reported.
    tiles.set_instruction_status(5, card::debug::kStatusBusy);
    driver::write_tile_debug(device, 5, card::debug::kPrologue, card::debug::kPrologueValue);
    driver::write_tile_debug(device, 5, card::debug::kInstruction,
                             card::instruction::kProgramCounter);
    driver::read_tile_debug(device, 5, card::debug::kData);
    // A context stopped and never resumed.
    tiles.set_context_state(6, 1, 1);
    // 0x2 stops context 1 of tile 6. Only polls of the context states follow and no resume, so the
    // stop shows up as a leftover.
    driver::write_tile_debug(device, 6, card::debug::kRunBreak, 0x2);
    driver::read_tile_debug(device, 6, card::debug::kContextStates);
    driver::read_tile_debug(device, 6, card::debug::kContextStates);
    driver::read_tile_debug(device, 6, card::debug::kContextStates);
    driver::read_tile_debug(device, 6, card::debug::kContextStates);
  });
  EXPECT_THAT(
      card.violations(),
      ElementsAre(
          "tile 3: stop requested for context 0, which is already stopped",
          "tile 3: break controls changed from 0x0 to 0x21; the host may change break-on-sync (0x20) "
          "only",
          "tile 4: debug read of address 0x4bffc, outside tile memory 0x4c000 to 0xe7ffc",
          "tile 5: debug data read while an instruction is busy"));
  EXPECT_THAT(card.leftovers(),
              ElementsAre("tile context 6/1 stopped by the host and never resumed"));
}

}  // namespace
}  // namespace zuv::simcard
