#include "zuv/cli/program.hpp"

#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/parse.hpp"
#include "zuv/cli/report.hpp"

namespace zuv::cli {
namespace {

constexpr std::string_view kTarget = "zuv_stack";

const char* env_value(const Environment& env, const char* name) {
  const auto it = env.find(name);
  return it == env.end() ? nullptr : it->second.c_str();
}

class OutputWriteError : public Error {
 public:
  OutputWriteError() : Error("failed to write standard output") {}
};

void check_output(std::ostream& out) {
  out.flush();
  if (!out) throw OutputWriteError();
}

// Runs the parsed subcommand inside the "command" span. Everything the
// subcommand creates is released when it returns or throws, before the
// caller logs completion or prints the report.
void run_command(const Arguments& arguments, Context& context) {
  std::visit([&](const auto& args) { run(args, context); }, arguments.command);
}

}  // namespace

int run_program(const Invocation& invocation) {
  std::ostream& out = *invocation.out;
  std::ostream& err = *invocation.err;

  log::Config config = log::config_from_env(env_value(invocation.env, "ZUV_LOG_FORMAT"),
                                             env_value(invocation.env, "NO_COLOR"),
                                             env_value(invocation.env, log::kFilterVariable));
  config.sink = &out;
  config.clock = invocation.clock;
  log::ScopedLogger logger(std::move(config));

  auto parsed = parse_command_line(invocation.args, invocation.env, out, err);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    out.flush();
    err.flush();
    return exit->status;
  }
  const Arguments& arguments = std::get<Arguments>(parsed);

  std::exception_ptr failure;
  {
    log::Span span(log::Level::Info, kTarget, "command",
                   {{"command", command_name(arguments.command)}});
    try {
      log::info(kTarget, "starting command");
      Context context{out, invocation.env, invocation.platform};
      run_command(arguments, context);
      log::info(kTarget, "command completed");
      check_output(out);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    out.flush();
    err << format_error_report(failure);
    err.flush();
    return 1;
  }
  return 0;
}

}  // namespace zuv::cli
