/*
 * Builds the message of each DriverError kind, and turns a failed system call into an Io error
 * nested over the system error.
 */
#include "zuv/driver/error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace zuv::driver {

DriverError DriverError::io(const char* operation, int error_number) {
  // operation is stored as a pointer in the error, not copied, so it must outlive the error.
  return DriverError(Kind::Io, fmt::format("{}: {}", operation, std::strerror(error_number)),
                     operation, error_number);
}

DriverError DriverError::invalid(std::string text) {
  return DriverError(Kind::Invalid, fmt::format("invalid device data: {}", text));
}

DriverError DriverError::timeout(std::string text) {
  return DriverError(Kind::Timeout, fmt::format("device timeout: {}", text));
}

DriverError DriverError::wrap_package(const package::PackageError& inner) {
  return DriverError(Kind::Package, fmt::format("package error: {}", inner.message()));
}

DriverError DriverError::wrap_elf(const elf::ElfReadError& inner) {
  return DriverError(Kind::Elf, fmt::format("ELF error: {}", inner.message()));
}

void throw_io_error(const char* operation, int error_number) {
  try {
    // The system error is thrown and caught at once, so that throw_with_nested, run inside the
    // handler, records it as the nested cause.
    throw_system_error(error_number);
  } catch (const SystemError&) {
    std::throw_with_nested(DriverError::io(operation, error_number));
  }
}

}  // namespace zuv::driver
