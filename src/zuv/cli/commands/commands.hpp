#pragma once
// One entry per subcommand. Each prints its result lines on context.out and
// reports failure by throwing; it never exits the process or prints the
// error report itself.
#include "zuv/cli/command_line/command.hpp"
#include "zuv/cli/context.hpp"

namespace zuv::cli {

void run(const KernelCompile& args, Context& context);
void run(const ObjectInspect& args, Context& context);
void run(const ObjectLink& args, Context& context);
void run(const ExchangePlan& args, Context& context);
void run(const EncoderPlan& args, Context& context);
void run(const EncoderReference& args, Context& context);
void run(const PackageInspect& args, Context& context);
void run(const ProfileInspect& args, Context& context);
void run(const ProfileRender& args, Context& context);
void run(const MemoryInspect& args, Context& context);
void run(const PackageExtractTile& args, Context& context);
void run(const PackageImportZuvimg& args, Context& context);
void run(const PackageElfDirectory& args, Context& context);
void run(const DeviceProbe& args, Context& context);
void run(const Load& args, Context& context);
void run(const RunDiagnostic& args, Context& context);
void run(const RunOutput& args, Context& context);
void run(const HostRun& args, Context& context);

}  // namespace zuv::cli
