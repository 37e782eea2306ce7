// The simulated card holds the driver to the protocol the other tests rely
// on: these are the faults its teardown checks would report.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "simcard/sim_card.hpp"
#include "zuv/driver/device.hpp"
#include "zuv/driver/error.hpp"
#include "zuv/driver/host_buffer.hpp"

namespace zuv::simcard {
namespace {

using ::testing::ElementsAre;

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

}  // namespace
}  // namespace zuv::simcard
