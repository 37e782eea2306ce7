// Digests the crypto library cannot compute, for want of memory: the library
// takes the allocator this test puts in before its first allocation, and
// that allocator fails on demand.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <new>
#include <sstream>

#include "package/sample_application.hpp"
#include "zuv/common/error.hpp"
#include "zuv/common/sha256.hpp"
#include "zuv/package/digest.hpp"
#include "zuv/package/package_file.hpp"

namespace zuv::package {
namespace {

bool crypto_allocations_fail = false;

void* allocate(std::size_t size, const char*, int) {
  return crypto_allocations_fail ? nullptr : std::malloc(size);
}
void* reallocate(void* memory, std::size_t size, const char*, int) {
  return crypto_allocations_fail ? nullptr : std::realloc(memory, size);
}
void release(void* memory, const char*, int) { std::free(memory); }

// Before main: the library takes an allocator only before it has allocated.
const bool allocator_installed = CRYPTO_set_mem_functions(allocate, reallocate, release) == 1;

// The crypto library's allocations fail while one of these lives. The digest
// is computed once first, so that what fails is the digest itself, not the
// library's start-up.
class CryptoAllocationsFail {
 public:
  CryptoAllocationsFail() {
    sha256(Bytes{1});
    crypto_allocations_fail = true;
  }
  ~CryptoAllocationsFail() { crypto_allocations_fail = false; }
  CryptoAllocationsFail(const CryptoAllocationsFail&) = delete;
  CryptoAllocationsFail& operator=(const CryptoAllocationsFail&) = delete;
};

std::string package_bytes(const Application& app) {
  std::ostringstream out;
  write_package(app, out);
  return out.str();
}

// The messages of what `action` throws, outermost first.
template <typename Action>
std::vector<std::string> failure_of(Action action) {
  try {
    action();
  } catch (...) {
    return error_chain(std::current_exception());
  }
  return {"nothing thrown"};
}

bool says_memory(const std::vector<std::string>& chain) {
  for (const std::string& message : chain) {
    if (message.find("out of memory") != std::string::npos ||
        message.find("Cannot allocate memory") != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(DigestMemory, ADigestThatCannotBeComputedIsAFailedAllocation) {
  ASSERT_TRUE(allocator_installed);
  {
    CryptoAllocationsFail failing;
    EXPECT_THROW(sha256(Bytes{'a', 'b', 'c'}), std::bad_alloc);
  }
  // The known digest of "abc" once memory is there again.
  const Sha256Digest abc = sha256(Bytes{'a', 'b', 'c'});
  EXPECT_EQ(hex_digest(abc), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DigestMemory, TheReaderReportsMemoryNotAMismatch) {
  ASSERT_TRUE(allocator_installed);
  const std::string bytes = package_bytes(testing::sample_application());
  CryptoAllocationsFail failing;
  std::istringstream in(bytes);
  const auto chain = failure_of([&] { read_package(in); });
  EXPECT_TRUE(says_memory(chain)) << ::testing::PrintToString(chain);
}

TEST(DigestMemory, TheWritersStoreAndWriteNothing) {
  ASSERT_TRUE(allocator_installed);
  Application app = testing::sample_application();
  const std::size_t blobs = app.blobs.size();
  std::ostringstream out;
  {
    CryptoAllocationsFail failing;
    EXPECT_THROW(app.add_blob(testing::bytes_of("a blob not stored yet")), std::bad_alloc);
    const auto chain = failure_of([&] { write_package(app, out); });
    EXPECT_TRUE(says_memory(chain)) << ::testing::PrintToString(chain);
  }
  EXPECT_EQ(app.blobs.size(), blobs);
  EXPECT_EQ(out.str().size(), 0u) << "bytes of a package were written";
}

}  // namespace
}  // namespace zuv::package
