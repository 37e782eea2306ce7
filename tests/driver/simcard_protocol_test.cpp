// The simulated card holds the driver to the protocol the other tests rely
// on: these are the faults its teardown checks would report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "simcard/sim_card.hpp"
#include "zuv/driver/device.hpp"
#include "zuv/driver/error.hpp"
#include "zuv/driver/host_buffer.hpp"
#include "zuv/driver/registers.hpp"
#include "zuv/driver/sync_marks.hpp"

namespace zuv::simcard {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
namespace reg = driver::reg;

// Runs `action` on an opened device of `card` and releases the device.
template <typename Action>
void with_device(SimCard& card, Action&& action) {
  driver::Device device = driver::Device::open(card, SimCard::kNodePath);
  action(device);
}

TEST(SimCardProtocol, ReportsAttachWithoutPreludeAndUnmappingAttachedMemory) {
  SimCard card;
  {
    driver::Device device = driver::Device::open(card, SimCard::kNodePath);
    driver::HostBuffer buffer = driver::HostBuffer::create(card, 4096);
    buffer.attach(device, 3);
  }
  EXPECT_THAT(card.violations(), ElementsAre("host buffer 3 attached without 0x800 written to 0x3044 before it",
                                             "host memory unmapped while attached as host buffer 3"));
  EXPECT_THAT(card.leftovers(), ElementsAre("host buffer 3 still attached at close"));
}

TEST(SimCardProtocol, ReportsUnknownRequestsAndStrayRegisterAccess) {
  SimCard card;
  {
    driver::Device device = driver::Device::open(card, SimCard::kNodePath);
    EXPECT_THROW(device.ioctl_value(0xC008ED99, 0, "made up"), driver::DriverError);
  }
  card.read32(nullptr, 0x2000);  // after the device is gone
  EXPECT_THAT(card.violations(), ElementsAre("unknown request 0xc008ed99",
                                             "register read 0x2000 without a mapped configuration window"));
  EXPECT_THAT(card.leftovers(), ::testing::IsEmpty());
}

TEST(SimCardProtocol, ReportsWhatARunLeavesBehind) {
  SimCard card;
  const int fd = card.open(SimCard::kNodePath, 0x80002);
  void* memory = card.mmap(nullptr, 4096, 0x3, 0x8022, -1, 0);
  EXPECT_THAT(card.leftovers(),
              ElementsAre("device node still open as descriptor 3", "host memory of 4096 bytes still mapped"));
  card.munmap(memory, 4096);
  card.close(fd);
  EXPECT_THAT(card.leftovers(), ::testing::IsEmpty());
  EXPECT_THAT(card.violations(), ::testing::IsEmpty());
}

TEST(SimCardProtocol, HoldsABootloaderInstallToItsOrder) {
  SimCard card;
  with_device(card, [](driver::Device& device) {
    device.write_config(reg::kAutoloaderControl, 0);
    for (std::uint32_t word = 0; word < 33; ++word) device.write_config(reg::kAutoloaderData, word);
    device.write_config(reg::kAutoloaderDescriptor, 0x02000400);
  });
  EXPECT_THAT(card.violations(), ElementsAre("autoloader FIFO overflow at word 32",
                                             "autoloader given 33 bootloader words, not 1 to 4 whole KiB",
                                             "autoloader descriptor with 33 words still in the FIFO",
                                             "autoloader zone descriptor 0x2000400 out of order"));
  EXPECT_FALSE(card.autoloader().installed_tiles().has_value());
}

TEST(SimCardProtocol, ChecksEveryBatchTheBootloaderIsHanded) {
  SimCard card;
  with_device(card, [&](driver::Device& device) {
    // A 1 KiB bootloader on 64 tiles, then a batch whose first slot points
    // past the frames, handed over without a fence and with the exchange
    // buffers as they were.
    device.write_config(reg::kAutoloaderControl, 0);
    for (std::uint32_t word = 0; word < 256; ++word) {
      device.write_config(reg::kAutoloaderData, word);
      if (word % 32 == 31) device.read_config(reg::kAutoloaderControl);
    }
    device.write_config(reg::kAutoloaderDescriptor, 0x02000400);
    device.write_config(reg::kAutoloaderControl, 0x0010013F);
    driver::wait_autoloader(device, std::chrono::seconds(2));
    device.write_config(reg::kAutoloaderDescriptor, 0x0209C001);
    device.write_config(reg::kAutoloaderControl, (63 << 9) | 0x13F);
    driver::wait_autoloader(device, std::chrono::seconds(2));
    EXPECT_EQ(card.autoloader().installed_tiles(), 64u);

    device.write_config(reg::kAttachPrelude, reg::kAttachPreludeValue);
    driver::HostBuffer transport = driver::HostBuffer::create(card, 0x2842000);
    transport.bytes_mut()[0] = std::byte{0x10};  // slot 0 at 0x1010
    transport.bytes_mut()[1] = std::byte{0x10};
    transport.attach(device, 0);
    driver::set_mark(device, 1);
    device.detach_buffer(0);
  });
  EXPECT_THAT(card.violations(), Contains("loader mark 0 without a memory fence before it"));
  EXPECT_THAT(card.violations(), Contains("batch 0: exchange buffer 8 is 0x0, not 0x7fffffa"));
  EXPECT_THAT(card.violations(), Contains("batch 0 slot 0: 0 frames at 0x1010, expected frames at 0x1000"));
  EXPECT_TRUE(card.tile_loader().tiles().empty());
}

}  // namespace
}  // namespace zuv::simcard
