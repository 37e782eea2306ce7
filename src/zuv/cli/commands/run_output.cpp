// run-output: loads and releases an application, gives the card an output
// page and a command page, drives the application through its handshakes on
// gs2 and writes a slice of the output page to a file.
#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <string_view>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/device_bringup.hpp"
#include "zuv/common/file_io.hpp"
#include "zuv/common/utf8.hpp"
#include "zuv/driver/host_buffer.hpp"
#include "zuv/driver/registers.hpp"
#include "zuv/driver/sync_marks.hpp"

namespace zuv::cli {
namespace {

namespace reg = driver::reg;

constexpr std::uint64_t kCommandPageBytes = 4096;
constexpr std::uint32_t kOutputIndex = 0;
constexpr std::uint32_t kCommandIndex = 1;
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// The entry point's external syncs: the attach handshake, the bulk
// synchronizations and one per output phase.
constexpr std::uint32_t kOutputPhases = 6;
constexpr std::uint32_t kFixedSyncs = 1 + kOutputPhases;

void check_output_slice(const RunOutput& args) {
  if (args.size == 0 || args.page_offset > args.page_size ||
      args.size > args.page_size - args.page_offset) {
    throw CommandError("output slice is outside the attached host page");
  }
}

// Both page indexes, detached (output page first, results ignored) on every
// way out once the first attachment has begun.
class PageAttachments {
 public:
  explicit PageAttachments(driver::Device& device) : device_(&device) {}
  ~PageAttachments() { detach(); }
  PageAttachments(const PageAttachments&) = delete;
  PageAttachments& operator=(const PageAttachments&) = delete;

  void detach() noexcept {
    if (device_ == nullptr) return;
    device_->detach_buffer(kOutputIndex);
    device_->detach_buffer(kCommandIndex);
    device_ = nullptr;
  }

 private:
  driver::Device* device_;
};

// The card clears gs2 when it needs the host.
void hand_over(driver::Device& device, std::uint32_t credits) {
  device.write_config(reg::kGs2, credits);
  driver::wait_mark(device, reg::kGs2, 0, kHandshakeTimeout);
}

void attach_page(driver::Device& device, const driver::HostBuffer& page, std::uint32_t index) {
  device.write_config(reg::kAttachPrelude, reg::kAttachPreludeValue);
  page.attach(device, index);
}

}  // namespace

void run(const RunOutput& args, Context& context) {
  const package::Application app = read_application(args.package);
  const package::EntryPoint& entry = choose_entry_point(app, args.entry);
  check_output_slice(args);

  driver::Device device =
      bring_up_device(context, app, {args.bootloader, args.configuration, args.device}, 0);
  const driver::HostBuffer output_page =
      driver::HostBuffer::create(device.platform(), args.page_size);
  const driver::HostBuffer command_page =
      driver::HostBuffer::create(device.platform(), kCommandPageBytes);

  driver::set_mark(device, 1);
  driver::wait_mark(device, reg::kGs2, 0, kHandshakeTimeout);

  PageAttachments attachments(device);
  attach_page(device, command_page, kCommandIndex);
  attach_page(device, output_page, kOutputIndex);
  hand_over(device, 1);
  if (entry.external_syncs < kFixedSyncs) {
    throw CommandError("entry point has too few output phases");
  }
  hand_over(device, entry.external_syncs - kFixedSyncs);
  for (std::uint32_t phase = 0; phase < kOutputPhases; ++phase) {
    device.write_config(reg::kGs2, 1);
    try {
      driver::wait_mark(device, reg::kGs2, 0, kHandshakeTimeout);
    } catch (...) {
      std::throw_with_nested(ContextError(fmt::format("host output phase {}", phase)));
    }
  }

  device.full_fence();
  const auto slice = output_page.bytes().subspan(args.page_offset, args.size);
  write_file_text(args.output,
                  std::string_view(reinterpret_cast<const char*>(slice.data()), slice.size()));
  attachments.detach();
  context.out << fmt::format("entry={} outputBytes={} output={} directOutput=EXPERIMENTAL\n",
                             entry.name, args.size, to_utf8_lossy(args.output));
}

}  // namespace zuv::cli
