#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/plan_row.hpp"
#include "zuv/common/utf8.hpp"
#include "zuv/exchange/topology.hpp"

namespace zuv::cli {
namespace {

// Creates or truncates the file and writes the whole text; any failure,
// including one reported only at close, is the operating system's error.
void write_text_file(const Path& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw_system_error();
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw_system_error(error);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) throw_system_error();
}

}  // namespace

void run(const ExchangePlan& args, Context& context) {
  const exchange::Plan plan = [&] {
    const exchange::Topology topology = exchange::Topology::r480();
    return topology.point_to_point(args.sender, args.receiver, args.count);
  }();
  const std::string text = fmt::format("sender {}:{}\nreceiver {}:{}\n", args.sender,
                                       format_plan_row(plan.sender), args.receiver,
                                       format_plan_row(plan.receiver));
  if (!args.output) {
    context.out << text;
    return;
  }
  write_text_file(*args.output, text);
  context.out << fmt::format("sender={} receiver={} count={} output={}\n", args.sender,
                             args.receiver, args.count, to_utf8_lossy(*args.output));
}

}  // namespace zuv::cli
