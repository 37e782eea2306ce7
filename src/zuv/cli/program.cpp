#include "zuv/cli/program.hpp"

#include <new>
#include <string>

#include "zuv/cli/command_error.hpp"
#include "zuv/cli/command_line/parse.hpp"
#include "zuv/cli/commands/commands.hpp"
#include "zuv/cli/error_report.hpp"
#include "zuv/cli/fd_output.hpp"

namespace zuv::cli {
namespace {

constexpr std::string_view kTarget = "zuv_stack";

const char* env_value(const Environment& env, const char* name) {
  const auto it = env.find(name);
  return it == env.end() ? nullptr : it->second.c_str();
}

// Flushes standard output and fails when it could not be written (a closed
// pipe, a full disk): the run must not report success for output it lost.
void check_output(std::ostream& out) {
  out.flush();
  if (out) return;
  const auto* buffer = dynamic_cast<const FdOutputBuffer*>(out.rdbuf());
  const int error_number = buffer != nullptr ? buffer->error() : 0;
  try {
    if (error_number == 0) throw CommandError("the stream reported a write failure");
    throw_system_error(error_number);
  } catch (...) {
    std::throw_with_nested(ContextError("write standard output"));
  }
}

// Runs the parsed subcommand. Everything it creates is released when it
// returns or throws, before the caller logs completion or prints the report.
void dispatch(const Arguments& arguments, Context& context) {
  std::visit([&](const auto& args) { run(args, context); }, arguments.command);
}

// An allocation failure that reaches the front end carries no context of its
// own: the report names the subcommand it ended ("run object-link").
std::exception_ptr with_command_context(std::exception_ptr failure, std::string_view command) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    try {
      std::throw_with_nested(ContextError("run " + std::string(command)));
    } catch (...) {
      return std::current_exception();
    }
  } catch (...) {
  }
  return failure;
}

// Making the report takes memory too; where there is none left for it, the
// report is the one line that needs none.
int fail(std::ostream& err, std::exception_ptr failure) noexcept {
  try {
    err << format_error_report(std::move(failure));
  } catch (...) {
    err << "Error: out of memory\n";
  }
  err.flush();
  return 1;
}

int run_flow(const Invocation& invocation, const CommandRunner& runner) {
  std::ostream& out = *invocation.out;
  std::ostream& err = *invocation.err;

  // Logging comes first: nothing is logged before it is set up.
  log::Config config = log::config_from_env(env_value(invocation.env, "ZUV_LOG_FORMAT"),
                                            env_value(invocation.env, "NO_COLOR"),
                                            env_value(invocation.env, log::kFilterVariable));
  config.sink = &out;
  config.clock = invocation.clock;
  log::ScopedLogger logger(std::move(config));

  const std::vector<std::string> args(invocation.args.begin() + (invocation.args.empty() ? 0 : 1),
                                      invocation.args.end());
  auto parsed = parse_command_line(args, invocation.env, out, err);
  if (const auto* exit = std::get_if<ParseExit>(&parsed)) {
    try {
      check_output(out);
    } catch (...) {
      return fail(err, std::current_exception());
    }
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
      runner(arguments, context);
      check_output(out);
      log::info(kTarget, "command completed");
      check_output(out);
    } catch (...) {
      failure = with_command_context(std::current_exception(), command_name(arguments.command));
    }
  }
  if (failure) {
    // Result lines printed before the failure stay printed.
    out.flush();
    return fail(err, failure);
  }
  return 0;
}

}  // namespace

int run_program(const Invocation& invocation) { return run_program(invocation, dispatch); }

int run_program(const Invocation& invocation, const CommandRunner& runner) {
  try {
    return run_flow(invocation, runner);
  } catch (...) {
    // What fails outside a command (memory for the logger, the arguments,
    // the command's span or its report) is reported as a command's failure is.
    return fail(*invocation.err, std::current_exception());
  }
}

}  // namespace zuv::cli
