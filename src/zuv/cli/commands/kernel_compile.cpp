#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zuv/cli/commands/commands.hpp"
#include "zuv/common/utf8.hpp"
#include "zuv/elf/toolchain.hpp"

namespace zuv::cli {
namespace {

// The last component of a path, ignoring trailing separators and "."
// components; empty when there is none or it is "..".
std::string_view file_name(std::string_view path) {
  std::string_view last;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const auto component = path.substr(at, end - at);
    if (!component.empty() && component != ".") last = component;
    at = end + 1;
  }
  return last == ".." ? std::string_view{} : last;
}

// The file name without its last extension; a name whose only dot leads it
// is its own stem.
std::string_view file_stem(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string kernel_name(const KernelCompile& args) {
  if (args.name) return *args.name;
  return to_utf8_lossy(file_stem(file_name(args.source)));
}

}  // namespace

void run(const KernelCompile& args, Context& context) {
  auto toolchain = elf::Toolchain::from_sdk(args.sdk);
  toolchain.output = &context.out;
  const auto artifact =
      toolchain.compile(args.source, args.output_directory, kernel_name(args), args.flags);
  const auto summary = artifact.inspect();
  context.out << "object=" << to_utf8_lossy(artifact.object.string()) << "\n";
  context.out << "metadata=" << to_utf8_lossy(artifact.metadata.string()) << "\n";
  const auto digest = artifact.digest();
  context.out << fmt::format("sha256={:02x}\n", fmt::join(digest, ""));
  context.out << fmt::format("defined={}\n", fmt::join(summary.defined_symbols, ","));
  context.out << fmt::format("relocations=[{}]\n", fmt::join(summary.relocation_types, ", "));
}

}  // namespace zuv::cli
