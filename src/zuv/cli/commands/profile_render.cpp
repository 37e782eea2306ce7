/*
 * Renders a profile report as an HTML page in the output file, then prints the profile path, tile
 * count and output path.
 */
#include <fmt/format.h>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/commands/profile_files.hpp"
#include "zuv/cli/profile_report/html.hpp"
#include "zuv/common/file_io.hpp"
#include "zuv/common/utf8.hpp"

namespace zuv::cli {
namespace {

// Adapts an OutputFile to the TextSink the renderer writes to; it holds a reference, so the file
// must outlive the sink.
class FileSink : public TextSink {
 public:
  explicit FileSink(OutputFile& file) : file_(file) {}
  void write(std::string_view text) override { file_.write(text); }

 private:
  OutputFile& file_;
};

}  // namespace

void run(const ProfileRender& args, Context& context) {
  const package::ProfileReport report = read_profile_file(args.profile);
  // Rendering cannot fail, so the page goes straight to the file.
  OutputFile page(args.output);
  FileSink sink(page);
  write_profile_html(report, sink);
  // The file is closed before the summary line, so that line is printed only after closing.
  page.close();
  context.out << fmt::format("profile={} tiles={} output={}\n", to_utf8_lossy(args.profile),
                             report.tiles.size(), to_utf8_lossy(args.output));
}

}  // namespace zuv::cli
