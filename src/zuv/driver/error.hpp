#pragma once
// The error of the device driver and runtime.
#include <string>
#include <string_view>

#include "zuv/common/error.hpp"
#include "zuv/elf/elf_file.hpp"
#include "zuv/package/package_error.hpp"

namespace zuv::driver {

class DriverError : public Error {
 public:
  enum class Kind {
    Io,       // "{operation}: {system message}", the system error as its cause
    Invalid,  // "invalid device data: {}"
    Timeout,  // "device timeout: {}"
    Package,  // "package error: {}", the package error as its cause
    Elf,      // "ELF error: {}", the object-file reader's error as its cause
  };

  static DriverError io(const char* operation, int error_number);
  static DriverError invalid(std::string text);
  static DriverError timeout(std::string text);
  // For std::throw_with_nested from inside the handler of the wrapped error.
  static DriverError wrap_package(const package::PackageError& inner);
  static DriverError wrap_elf(const elf::ElfReadError& inner);

  Kind kind() const noexcept { return kind_; }
  // The failed operation and its system error number (Io only).
  const char* operation() const noexcept { return operation_; }
  int error_number() const noexcept { return error_number_; }

 private:
  DriverError(Kind kind, std::string message, const char* operation = "", int error_number = 0)
      : Error(std::move(message)),
        kind_(kind),
        operation_(operation),
        error_number_(error_number) {}

  Kind kind_;
  const char* operation_;
  int error_number_;
};

// Throws the Io error of `operation` for `error_number`, with the system error
// nested as its cause. Capture errno right after the failed call and before
// any clean-up, which may change it.
[[noreturn]] void throw_io_error(const char* operation, int error_number);

}  // namespace zuv::driver
