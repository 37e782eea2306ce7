// Opening, attaching and initialising the card, the kernel-driver requests
// and the register window, against the simulated card.
#include "zuv/driver/device.hpp"

#include <fmt/format.h>

#include <cerrno>

#include "support/log_capture.hpp"
#include "support/sim_card_test.hpp"
#include "zuv/driver/config_image.hpp"
#include "zuv/driver/registers.hpp"
#include "zuv/driver/signals.hpp"

namespace zuv::simcard {
namespace {

using driver::Device;
using driver::DriverError;
using driver::MailboxMessage;
namespace request = driver::request;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogCapture;
using ::testing::Not;

using DeviceTest = SimCardTest;

// Trace kinds that concern the device node itself: open, close, mappings and driver requests.
// Register reads, writes, sleeps and fences are left out of the expected lists.
constexpr auto kNodeKinds = {TraceKind::Open, TraceKind::Close, TraceKind::Map, TraceKind::Unmap,
                             TraceKind::Request};

TEST_F(DeviceTest, OpenMapsAttachesAndReleasesInOrder) {
  LogCapture log;
  {
    // Opening alone runs the whole bring-up, in this order: the node is opened, the 524288-byte
    // (0x80000) register window is mapped, then the attach and set-id requests are sent.
    Device device = open_device();
    EXPECT_THAT(card.trace(kNodeKinds),
                ElementsAre("open /dev/zuv0 flags=0x80002", "map window 524288", "request attach 0",
                            "request set-id 0"));
  }
  // Leaving the scope destroys the device, which undoes the steps in reverse: the window is
  // unmapped before descriptor 3 is closed.
  EXPECT_THAT(card.trace(kNodeKinds),
              ElementsAre("open /dev/zuv0 flags=0x80002", "map window 524288", "request attach 0",
                          "request set-id 0", "unmap window 524288", "close 3"));
  EXPECT_THAT(log.text(), HasSubstr("opening ZUV device path=\"/dev/zuv0\""));
  EXPECT_THAT(log.text(), HasSubstr("ZUV device attached path=\"/dev/zuv0\""));
}

TEST_F(DeviceTest, MissingNodeFailsAtOpenWithoutMapping) {
  card.fail_open(ENOENT);
  LogCapture log;
  const DriverError error = driver_error_of([&] { open_device(); });
  // The failed open's ENOENT becomes an Io error whose message is the operation name followed by
  // the system text for that errno.
  EXPECT_EQ(error.kind(), DriverError::Kind::Io);
  EXPECT_EQ(error.message(), "open ZUV device: No such file or directory");
  // Only the open is traced: no window is mapped, and nothing is unmapped or closed after a failed
  // open.
  EXPECT_THAT(card.trace(kNodeKinds), ElementsAre("open /dev/zuv0 flags=0x80002"));
  EXPECT_THAT(log.text(), HasSubstr("opening ZUV device"));
  // The opening line is logged before the attempt; the attached line never appears.
  EXPECT_THAT(log.text(), Not(HasSubstr("attached")));
}

TEST_F(DeviceTest, NulInPathFailsBeforeAnythingIsOpened) {
  // The path is 11 characters with a NUL right after /dev/zuv0. It is refused as invalid data
  // rather than cut short at the NUL.
  const DriverError error =
      driver_error_of([&] { Device::open(card, std::string("/dev/zuv0\0x", 11)); });
  EXPECT_EQ(error.message(), "invalid device data: NUL in path");
  // The unfiltered trace is empty, so not even an open was attempted.
  EXPECT_THAT(card.trace(), ::testing::IsEmpty());
}

TEST_F(DeviceTest, MapFailureClosesTheNodeAndReportsTheMapError) {
  card.fail_window_map(ENOMEM);
  const DriverError error = driver_error_of([&] { open_device(); });
  // The error number is the mapping's, not whatever the close left behind.
  EXPECT_EQ(error.message(), "map configuration BAR: Cannot allocate memory");
  // The node that was opened is closed again once the map fails, and nothing is unmapped because
  // nothing was mapped.
  EXPECT_THAT(card.trace(kNodeKinds),
              ElementsAre("open /dev/zuv0 flags=0x80002", "map window 524288", "close 3"));
}

TEST_F(DeviceTest, FailedAttachRequestsReleaseTheDeviceFirst) {
  struct Case {
    std::uint64_t request;
    int result;
    const char* message;
    const char* last_request;
  };
  // A result of 1 fails just like -1, so any non-zero result of the attach request counts as
  // failure. A failing set-id is reported under its own operation name.
  for (const Case& c :
       {Case{request::kAttach, -1, "attach ZUV: Input/output error", "request attach 0"},
        Case{request::kAttach, 1, "attach ZUV: Input/output error", "request attach 0"},
        Case{request::kSetId, -1, "set ZUV ID: Input/output error", "request set-id 0"}}) {
    // Each case uses a fresh card, so neither the injected failure nor descriptor number 3 carries
    // over between cases.
    SimCard local;
    local.fail_request(c.request, c.result, EIO);
    const DriverError error = driver_error_of([&] { Device::open(local, SimCard::kNodePath); });
    EXPECT_EQ(error.message(), c.message);
    const auto trace = local.trace(kNodeKinds);
    ASSERT_GE(trace.size(), 3u);
    // Only the last three events are compared: the failing request, then the window unmapped and
    // the node closed, in that reverse order.
    EXPECT_THAT(std::vector(trace.end() - 3, trace.end()),
                ElementsAre(c.last_request, "unmap window 524288", "close 3"));
    // After the failed open, the simulated card reports no misuse and nothing left mapped or open.
    EXPECT_THAT(local.violations(), ::testing::IsEmpty());
    EXPECT_THAT(local.leftovers(), ::testing::IsEmpty());
  }
}

TEST_F(DeviceTest, InitializeSendsTheStartUpSequence) {
  Device device = open_device();
  // Clearing the trace after the open leaves only what initialize itself sends.
  card.clear_trace();
  LogCapture log;
  device.initialize();
  // Monitoring is stopped before the mailbox reset transaction and started again after it. The
  // remaining three requests follow in this fixed order.
  EXPECT_THAT(card.trace(kNodeKinds),
              ElementsAre("request stop-monitoring 0", "request mailbox 0x4078020e 0x0 0x0 0x0 0x0",
                          "request start-monitoring 0", "request accumulate-errors 0",
                          "request notify-reset 0", "request set-secondary-id 0"));
  EXPECT_THAT(log.text(), HasSubstr("initializing ZUV device"));
  EXPECT_THAT(log.text(), HasSubstr("ZUV device initialized"));
}

TEST_F(DeviceTest, ResetReplyIsCheckedOnItsHighHalfOnly) {
  Device device = open_device();
  // A reply whose high half is 0x4078 is accepted, whatever its low half and its other four words
  // hold.
  card.set_mailbox_reply({0x4078FFFF, 9, 9, 9, 9});
  device.initialize();

  // With an empty reply the check fails right after the mailbox request. Monitoring is left
  // stopped and no later request is sent.
  card.set_mailbox_reply({});
  card.clear_trace();
  const DriverError error = driver_error_of([&] { device.initialize(); });
  EXPECT_EQ(error.message(), "invalid device data: unexpected ZCU reset response");
  EXPECT_THAT(card.trace(kNodeKinds), ElementsAre("request stop-monitoring 0",
                                                  "request mailbox 0x4078020e 0x0 0x0 0x0 0x0"));
}

TEST_F(DeviceTest, EachInitializeRequestFailsWithItsOperation) {
  for (const auto& [number, operation] : std::vector<std::pair<std::uint64_t, std::string>>{
           {request::kStopMonitoring, "stop monitoring"},
           {request::kMailbox, "ZCU mailbox transaction"},
           {request::kStartMonitoring, "start monitoring"},
           {request::kAccumulateErrors, "accumulate errors"},
           {request::kNotifyReset, "notify reset"},
           {request::kSetSecondaryId, "set secondary ZUV ID"}}) {
    SimCard local;
    // Each case fails one request with EPERM on a fresh card. The message must name that request's
    // operation, followed by the system text.
    local.fail_request(number, -1, EPERM);
    {
      Device device = Device::open(local, SimCard::kNodePath);
      const DriverError error = driver_error_of([&] { device.initialize(); });
      EXPECT_EQ(error.message(), operation + ": Operation not permitted");
      EXPECT_EQ(error.kind(), DriverError::Kind::Io);
    }
    // Even after a failed initialize, destroying the device releases the card without misuse.
    EXPECT_THAT(local.violations(), ::testing::IsEmpty());
  }
}

TEST_F(DeviceTest, MailboxReturnsTheReplyTheDriverWrote) {
  Device device = open_device();
  card.set_mailbox_reply({1, 2, 3, 4, 5});
  // The five words sent are traced in hex, and the five words the simulated driver wrote back are
  // returned as the reply.
  EXPECT_EQ(device.mailbox(MailboxMessage{{7, 0, 0, 0, 0x10}}), (MailboxMessage{{1, 2, 3, 4, 5}}));
  EXPECT_THAT(card.trace({TraceKind::Request}).back(), "request mailbox 0x7 0x0 0x0 0x0 0x10");
}

TEST_F(DeviceTest, AttachBufferRefusesBadSizesWithoutARequest) {
  Device device = open_device();
  card.clear_trace();
  std::byte memory[16];
  // A size of zero and 4294967296 (2^32, one past what a 32-bit size holds) are both refused
  // before any request is sent.
  EXPECT_EQ(driver_error_of([&] { device.attach_buffer(0, memory, 0); }).message(),
            "invalid device data: empty host buffer");
  EXPECT_EQ(driver_error_of([&] { device.attach_buffer(0, memory, 4294967296u); }).message(),
            "invalid device data: host buffer too large");
  EXPECT_THAT(card.trace(), ::testing::IsEmpty());
}

TEST_F(DeviceTest, DetachRequests) {
  Device device = open_device();
  card.clear_trace();
  device.detach_buffer(5);  // never attached: the driver refuses, the caller does not care
  device.detach_all_buffers();
  EXPECT_THAT(card.trace({TraceKind::Request}),
              ElementsAre("request detach-buffer 5", "request detach-all 0"));

  // Unlike the single detach above, a failing detach-all is reported as an Io error naming its
  // operation.
  card.fail_request(request::kDetachAllBuffers, -1, EIO);
  EXPECT_EQ(driver_error_of([&] { device.detach_all_buffers(); }).message(),
            "detach all host buffers: Input/output error");
}

TEST_F(DeviceTest, BringUpOrder) {
  // Signals are blocked before the device is opened, so blocking appears first in the unfiltered
  // trace.
  driver::block_device_interrupt_signals(card);
  {
    Device device = open_device();
    device.initialize();
    const std::vector<std::uint8_t> image{'Z', 'U', 'V', 'C',  'F', 'G', '1', 0, 1, 0,
                                          0,   0,   0,   0x20, 0,   0,   7,   0, 0, 0};
    // The simulated card is told which image to expect before the replay writes it through the
    // device's register window.
    card.configuration().expect(image);
    driver::replay_configuration(device, image);
  }
  std::vector<std::string> texts;
  // The unfiltered trace keeps every kind, so register accesses appear between initialize's
  // requests and the teardown.
  for (const auto& event : card.trace()) texts.push_back(event.text);
  // The replay shows as one write to 0x2000, then two writes, each read back at once. All of it
  // lands before the window is unmapped and the node closed.
  EXPECT_THAT(
      texts, ElementsAre("block signals", "open /dev/zuv0 flags=0x80002", "map window 524288",
                         "request attach 0", "request set-id 0", "request stop-monitoring 0",
                         "request mailbox 0x4078020e 0x0 0x0 0x0 0x0", "request start-monitoring 0",
                         "request accumulate-errors 0", "request notify-reset 0",
                         "request set-secondary-id 0", "write 0x2000 = 0x7", "write 0x302c = 0x0",
                         "read 0x302c = 0x0", "write 0x3030 = 0x0", "read 0x3030 = 0x0",
                         "unmap window 524288", "close 3"));
}

TEST_F(DeviceTest, BlockingSignalsGoesThroughThePlatform) {
  driver::block_device_interrupt_signals(card);
  // Blocking goes through the card's platform interface, which records that it happened.
  EXPECT_TRUE(card.signals_blocked());

  SimCard refusing;
  // When the platform refuses with EINVAL, the error names the operation followed by the system
  // text.
  refusing.fail_signal_blocking(EINVAL);
  EXPECT_EQ(driver_error_of([&] { driver::block_device_interrupt_signals(refusing); }).message(),
            "block device interrupt signals: Invalid argument");
}

// With the device open: register access and the fence.
class DeviceWindowTest : public OpenDeviceTest {
 protected:
  // Filters the trace to register-level events, so the node and request events from opening do not
  // show.
  std::vector<std::string> register_trace() const {
    return card.trace({TraceKind::Read, TraceKind::Write, TraceKind::Sleep, TraceKind::Fence});
  }
};

TEST_F(DeviceWindowTest, OffsetsAreCheckedBeforeTheCardIsTouched) {
  // 0x7FFFC is the last 4-byte register inside the 0x80000-byte window. Both reading and writing
  // it reach the card.
  card.set_register(0x7FFFC, 0x1234);
  EXPECT_EQ(device().read_config(0x7FFFC), 0x1234u);
  device().write_config(0x7FFFC, 9);
  EXPECT_EQ(card.register_value(0x7FFFC), 9u);
  card.clear_trace();

  // 0x80000 is the first offset past the window, 0x2002 is not 4-byte aligned, and 0xFFFFFFFC lies
  // far beyond the window. Read and write reject each one with the same message.
  for (const std::uint32_t offset : {0x80000u, 0x2002u, 0xFFFFFFFCu}) {
    const std::string expected =
        fmt::format("invalid device data: configuration offset 0x{:x}", offset);
    EXPECT_EQ(driver_error_of([&] { device().read_config(offset); }).message(), expected);
    EXPECT_EQ(driver_error_of([&] { device().write_config(offset, 1); }).message(), expected);
  }
  EXPECT_EQ(driver_error_of([&] { device().read_config(0x2002); }).message(),
            "invalid device data: configuration offset 0x2002");
  // No read or write reached the card for any refused offset.
  EXPECT_THAT(register_trace(), IsEmpty());
}

TEST_F(DeviceWindowTest, FullFenceReachesThePlatform) {
  // The fence shows as a single trace event, with no register access around it.
  device().full_fence();
  EXPECT_THAT(register_trace(), ElementsAre("fence"));
}

}  // namespace
}  // namespace zuv::simcard
