#include "zuv/cli/parse.hpp"

namespace zuv::cli {

// Placeholder until the command table lands.
std::variant<Arguments, ParseExit> parse_command_line(const std::vector<std::string>&,
                                                      const Environment&, std::ostream&,
                                                      std::ostream& err) {
  err << "error: the command line parser is not built yet\n";
  return ParseExit{2};
}

}  // namespace zuv::cli
