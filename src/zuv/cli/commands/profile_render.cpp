#include <fmt/format.h>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/output_file.hpp"
#include "zuv/cli/profile_files.hpp"
#include "zuv/cli/profile_html.hpp"
#include "zuv/common/utf8.hpp"

namespace zuv::cli {
void run(const ProfileRender& args, Context& context) {
  const package::ProfileReport report = read_profile_file(args.profile);
  const std::string page = render_profile_html(report);
  write_text_file(args.output, page);
  context.out << fmt::format("profile={} tiles={} output={}\n", to_utf8_lossy(args.profile),
                             report.tiles.size(), to_utf8_lossy(args.output));
}

}  // namespace zuv::cli
