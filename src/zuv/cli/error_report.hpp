#pragma once
// The error report printed on standard error when a subcommand fails.
#include <exception>
#include <string>
#include <vector>

namespace zuv::cli {

// "Error: {message}", then the causes after a blank line and "Caused by:".
std::string format_error_report(const std::string& message, const std::vector<std::string>& causes);

std::string format_error_report(std::exception_ptr error);

}  // namespace zuv::cli
