#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string_view>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/profile_files.hpp"
#include "zuv/cli/profile_html.hpp"
#include "zuv/common/utf8.hpp"

namespace zuv::cli {
namespace {

// Creates or truncates the file and writes the whole text; any failure,
// including one reported only at close, is the operating system's error.
void write_page(const Path& path, std::string_view text) {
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

void run(const ProfileRender& args, Context& context) {
  const package::ProfileReport report = read_profile_file(args.profile);
  const std::string page = render_profile_html(report);
  write_page(args.output, page);
  context.out << fmt::format("profile={} tiles={} output={}\n", to_utf8_lossy(args.profile),
                             report.tiles.size(), to_utf8_lossy(args.output));
}

}  // namespace zuv::cli
