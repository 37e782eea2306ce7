/*
 * Checks how driver errors are built and chained. An Io error joins an operation name to an errno
 * and nests the system error as its cause. The Invalid and Timeout kinds put a fixed prefix before
 * their text. Package and ELF errors are wrapped with std::throw_with_nested, so error_chain lists
 * the outer message and then the inner one. The caught helper turns whatever an action throws into
 * an exception_ptr, which the tests then inspect or rethrow.
 */
#include "zuv/driver/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace zuv::driver {
namespace {

// Returns the exception the action threw, or a null pointer if the action returned normally.
std::exception_ptr caught(const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(DriverError, IoNamesTheOperationAndKeepsTheSystemErrorAsItsCause) {
  const auto error = caught([] { throw_io_error("open ZUV device", ENOENT); });
  // The chain lists the outer message first, then the nested system error's own text.
  EXPECT_EQ(error_chain(error),
            (std::vector<std::string>{"open ZUV device: No such file or directory",
                                      "No such file or directory"}));
  // Rethrowing recovers the typed error, so its kind, operation and error number can be checked.
  try {
    std::rethrow_exception(error);
  } catch (const DriverError& driver_error) {
    EXPECT_EQ(driver_error.kind(), DriverError::Kind::Io);
    EXPECT_STREQ(driver_error.operation(), "open ZUV device");
    EXPECT_EQ(driver_error.error_number(), ENOENT);
  }
}

TEST(DriverError, KindsShowTheirTemplates) {
  EXPECT_EQ(DriverError::invalid("NUL in path").message(), "invalid device data: NUL in path");
  EXPECT_EQ(DriverError::invalid("x").kind(), DriverError::Kind::Invalid);
  EXPECT_EQ(DriverError::timeout("hardware autoloader").message(),
            "device timeout: hardware autoloader");
  EXPECT_EQ(DriverError::timeout("x").kind(), DriverError::Kind::Timeout);
}

TEST(DriverError, WrappedPackageAndElfErrorsStayReachable) {
  const auto package = caught([] {
    try {
      package::throw_invalid("application has no tiles");
    } catch (const package::PackageError& inner) {
      std::throw_with_nested(DriverError::wrap_package(inner));
    }
  });
  EXPECT_EQ(error_chain(package),
            (std::vector<std::string>{"package error: invalid package: application has no tiles",
                                      "invalid package: application has no tiles"}));

  const auto elf = caught([] {
    try {
      throw elf::ElfReadError(elf::ElfReadError::Kind::Header, "not an ELF file");
    } catch (const elf::ElfReadError& inner) {
      std::throw_with_nested(DriverError::wrap_elf(inner));
    }
  });
  EXPECT_EQ(error_chain(elf),
            (std::vector<std::string>{"ELF error: not an ELF file", "not an ELF file"}));
}

}  // namespace
}  // namespace zuv::driver
