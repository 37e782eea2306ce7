// run-output: loads and releases an application, gives the card an output
// page and a command page, drives the application through its handshakes on
// gs2 and writes a slice of the output page to a file.
#include <fmt/format.h>

#include <exception>
#include <string_view>

#include "zuv/cli/command_error.hpp"
#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/device_bringup.hpp"
#include "zuv/common/file_io.hpp"
#include "zuv/common/utf8.hpp"
#include "zuv/driver/handshake.hpp"
#include "zuv/driver/host_attachments.hpp"
#include "zuv/driver/host_buffer.hpp"

namespace zuv::cli {
namespace {

constexpr std::uint64_t kCommandPageBytes = 4096;
constexpr std::uint32_t kOutputIndex = 0;
constexpr std::uint32_t kCommandIndex = 1;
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

// Gives the card `credits` synchronizations and waits until it asks for the
// host again.
void hand_over(driver::Device& device, std::uint32_t credits) {
  driver::write_sync_credits(device, credits);
  driver::await_host_request(device);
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

  driver::release_startup(device);
  driver::await_host_request(device);

  // Once the first attachment has begun, both indexes are detached on every
  // way out, the output page first, whether or not the card holds them.
  driver::HostAttachments attachments(device, {kCommandIndex, kOutputIndex});
  driver::attach_host_page(device, kCommandIndex, command_page.bytes());
  driver::attach_host_page(device, kOutputIndex, output_page.bytes());
  hand_over(device, 1);
  if (entry.external_syncs < kFixedSyncs) {
    throw CommandError("entry point has too few output phases");
  }
  hand_over(device, entry.external_syncs - kFixedSyncs);
  for (std::uint32_t phase = 0; phase < kOutputPhases; ++phase) {
    driver::write_sync_credits(device, 1);
    try {
      driver::await_host_request(device);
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
