// Host buffers and their attachment to the card.
#include "zuv/driver/host_buffer.hpp"

#include <cerrno>
#include <cstdint>

#include "support/sim_card_test.hpp"
#include "zuv/driver/registers.hpp"

namespace zuv::simcard {
namespace {

using driver::BufferAttachment;
using driver::HostBuffer;
namespace reg = driver::reg;
using ::testing::Each;
using ::testing::ElementsAre;

class HostBufferTest : public OpenDeviceTest {
 protected:
  // Writes the prelude value to its register on the open device. Every attach in these tests is
  // made after it.
  void prelude() { device().write_config(reg::kAttachPrelude, reg::kAttachPreludeValue); }
  // Returns driver requests only.
  std::vector<std::string> requests() const { return card.trace({TraceKind::Request}); }
};

TEST_F(HostBufferTest, NewBufferIsPageAlignedAndZero) {
  {
    // One page is mapped, page-aligned and zero-filled.
    HostBuffer buffer = HostBuffer::create(card, 4096);
    ASSERT_EQ(buffer.bytes().size(), 4096u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.bytes().data()) % 4096, 0u);
    EXPECT_THAT(buffer.bytes(), Each(std::byte{0}));
    HostBuffer moved = std::move(buffer);  // one owner, one unmap
    moved.bytes_mut()[4095] = std::byte{1};
  }
  // Although two HostBuffer objects existed, only a single map and a single unmap of 4096 bytes
  // appear.
  EXPECT_THAT(card.trace({TraceKind::Map, TraceKind::Unmap}),
              ElementsAre("map host 4096", "unmap host 4096"));
}

TEST_F(HostBufferTest, AllocationFailuresAreIoErrors) {
  // A zero-size allocation is refused with EINVAL, in the same Io form as a mapping that fails.
  EXPECT_EQ(driver_error_of([&] { HostBuffer::create(card, 0); }).message(),
            "allocate pinned host buffer: Invalid argument");
  card.fail_host_map(ENOMEM);
  const auto error = driver_error_of([&] { HostBuffer::create(card, 4096); });
  EXPECT_EQ(error.message(), "allocate pinned host buffer: Cannot allocate memory");
  EXPECT_EQ(error.kind(), driver::DriverError::Kind::Io);
}

TEST_F(HostBufferTest, AttachGivesTheCardTheWholeBufferUntilDetached) {
  HostBuffer buffer = HostBuffer::create(card, 8192);
  prelude();
  buffer.attach(device(), 2);
  EXPECT_THAT(requests(), ElementsAre("request attach-buffer index=2 size=8192"));
  // The simulated card can reach the buffer's own memory, whole, at index 2, and can no longer
  // reach it after the detach.
  const auto reachable = card.attached_buffer(2);
  ASSERT_TRUE(reachable.has_value());
  EXPECT_EQ(reachable->data(), buffer.bytes().data());
  EXPECT_EQ(reachable->size(), 8192u);
  device().detach_buffer(2);
  EXPECT_FALSE(card.attached_buffer(2).has_value());
}

TEST_F(HostBufferTest, FailedAttachIsAnIoError) {
  HostBuffer buffer = HostBuffer::create(card, 4096);
  prelude();
  // The first attach request fails with EFAULT, and index 0 stays unattached.
  card.fail_attach(1, EFAULT);
  EXPECT_EQ(driver_error_of([&] { buffer.attach(device(), 0); }).message(),
            "attach host buffer: Bad address");
  EXPECT_FALSE(card.attached_buffer(0).has_value());
}

TEST_F(HostBufferTest, AttachmentDetachesItsIndexWhenReleased) {
  HostBuffer buffer = HostBuffer::create(card, 4096);
  prelude();
  {
    // BufferAttachment attaches on construction and sends detach-buffer for its index on
    // destruction.
    BufferAttachment attachment(device(), 0, buffer.bytes().data(), buffer.size());
    EXPECT_TRUE(card.attached_buffer(0).has_value());
  }
  EXPECT_THAT(requests(),
              ElementsAre("request attach-buffer index=0 size=4096", "request detach-buffer 0"));
  EXPECT_FALSE(card.attached_buffer(0).has_value());
}

TEST_F(HostBufferTest, AttachmentRefusesBadSizesWithoutAttaching) {
  HostBuffer buffer = HostBuffer::create(card, 4096);
  // A zero size is refused in the constructor, so no attach request is sent and hence no detach
  // either.
  EXPECT_EQ(
      driver_error_of([&] { BufferAttachment(device(), 0, buffer.bytes().data(), 0); }).message(),
      "invalid device data: empty host buffer");
  EXPECT_THAT(requests(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace zuv::simcard
