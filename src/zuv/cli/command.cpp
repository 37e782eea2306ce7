#include "zuv/cli/command.hpp"

#include <array>

namespace zuv::cli {

namespace {
constexpr std::array<std::string_view, std::variant_size_v<Command>> kNames = {
    "kernel-compile",
    "object-inspect",
    "object-link",
    "exchange-plan",
    "encoder-plan",
    "encoder-reference",
    "package-inspect",
    "profile-inspect",
    "profile-render",
    "memory-inspect",
    "package-extract-tile",
    "package-import-zuvimg",
    "package-elf-directory",
    "device-probe",
    "load",
    "run-diagnostic",
    "run-output",
    "host-run",
};
}  // namespace

std::string_view command_name(const Command& command) { return kNames[command.index()]; }

}  // namespace zuv::cli
