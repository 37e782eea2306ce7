/*
 * Builds one kernel by running the SDK tools in sequence. hovc compiles the source into name.gp.
 * Then hov-objdump extract and hov-objdump metadata each read that file and write their standard
 * output into name.o and name.json. Each output file is opened just before its tool runs and
 * closed right after it. The artifact is inspected only after all three runs succeed.
 */
#include "zuv/elf/toolchain.hpp"

#include <cerrno>

#include "zuv/common/error.hpp"
#include "zuv/common/file_descriptor.hpp"
#include "zuv/common/log.hpp"
#include "zuv/elf/elf_error.hpp"
#include "zuv/elf/tool_process.hpp"

namespace zuv::elf {
namespace {

// Passed as the target to hovc and to both hov-objdump runs.
constexpr const char* kTarget = "zuv21";

// An output file a tool writes through its standard output.
FileDescriptor open_tool_output(const std::filesystem::path& path) {
  try {
    return open_for_writing(path.c_str());
  } catch (...) {
    rethrow_as_io();
  }
}

// Closes a tool's output file once the tool is done with it. This close is
// the file's last, where a deferred write error shows.
void close_tool_output(FileDescriptor& file) {
  if (file.close() != 0) throw_io_error(errno);
}

void make_output_directory(const std::filesystem::path& dir) {
  std::error_code error;
  // create_directories reports no error when the directory already exists, so repeated compiles
  // into one directory pass.
  std::filesystem::create_directories(dir, error);
  if (error) throw_io_error(error.value());
}

}  // namespace

Toolchain Toolchain::from_sdk(const std::filesystem::path& sdk) {
  Toolchain toolchain;
  toolchain.hovc = sdk / "bin" / "hovc";
  toolchain.hov_objdump = sdk / "bin" / "hov-objdump";
  toolchain.target = kTarget;
  return toolchain;
}

KernelArtifact Toolchain::compile(const std::filesystem::path& source,
                                  const std::filesystem::path& output_dir, const std::string& name,
                                  const std::vector<std::string>& flags) const {
  log::info("zuv_elf", "compiling kernel",
            {{"source", log::Shown{source.string()}}, {"name", name}, {"target", target}});
  make_output_directory(output_dir);

  KernelArtifact artifact;
  artifact.gp = output_dir / (name + ".gp");
  artifact.object = output_dir / (name + ".o");
  artifact.metadata = output_dir / (name + ".json");

  // The arguments come in this order: --target, the target and -O2, then the caller's flags, then
  // the source, -o and the .gp path.
  ToolCommand compiler{hovc.string(), {"--target", target, "-O2"}};
  compiler.args.insert(compiler.args.end(), flags.begin(), flags.end());
  compiler.args.insert(compiler.args.end(), {source.string(), "-o", artifact.gp.string()});
  run(compiler, "hovc", output);

  {
    FileDescriptor object = open_tool_output(artifact.object);
    run({hov_objdump.string(), {"extract", target, artifact.gp.string()}, object.get()},
        "hov-objdump extract", output);
    // Closing here, before the next tool starts, makes a late write error fail this step.
    close_tool_output(object);
  }
  {
    FileDescriptor metadata = open_tool_output(artifact.metadata);
    run({hov_objdump.string(), {"metadata", target, artifact.gp.string()}, metadata.get()},
        "hov-objdump metadata", output);
    close_tool_output(metadata);
  }

  artifact.inspect();
  log::info("zuv_elf", "kernel artifact created",
            {{"object", log::Shown{artifact.object.string()}},
             {"metadata", log::Shown{artifact.metadata.string()}}});
  return artifact;
}

}  // namespace zuv::elf
