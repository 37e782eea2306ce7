#include "zuv/common/sha256.hpp"

#include <openssl/evp.h>

#include <memory>
#include <new>

namespace zuv {
namespace {

// The method, fetched once from a library context of our own. The library's
// default context takes providers from the system's configuration, which can
// leave SHA-256 out, and under exhausted memory its start-up fails half-way
// and a later fetch crashes; a context of our own holds the built-in
// provider and fails cleanly. So a failure here, or of a digest made with
// the method, can only mean that memory could not be had.
class Sha256Method {
 public:
  Sha256Method() : library_(OSSL_LIB_CTX_new()) {
    if (!library_) throw std::bad_alloc();
    method_.reset(EVP_MD_fetch(library_.get(), "SHA2-256", nullptr));
    if (!method_) throw std::bad_alloc();
  }

  const EVP_MD* get() const { return method_.get(); }

 private:
  struct FreeLibrary {
    void operator()(OSSL_LIB_CTX* library) const { OSSL_LIB_CTX_free(library); }
  };
  struct FreeMethod {
    void operator()(EVP_MD* method) const { EVP_MD_free(method); }
  };

  std::unique_ptr<OSSL_LIB_CTX, FreeLibrary> library_;
  std::unique_ptr<EVP_MD, FreeMethod> method_;  // declared last: freed before its context
};

// Made at the first digest; a failed making is tried again at the next.
const EVP_MD* sha256_method() {
  static const Sha256Method method;
  return method.get();
}

}  // namespace

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest digest;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, sha256_method(), nullptr) !=
      1) {
    throw std::bad_alloc();
  }
  return digest;
}

}  // namespace zuv
