#pragma once
// The build digest: SHA-256 over a canonical little-endian sequence that
// covers every field of an application and the package header values. Blobs
// enter through their content digests, so the file encoding never changes it.
#include "zuv/package/application.hpp"

namespace zuv::package {

// The package header values the digest (and the package file) carry.
inline constexpr std::uint32_t kPackageSchemaVersion = 2;
inline constexpr const char* kPackageTarget = "zuv21";

// The canonical sequence that Application::build_digest hashes.
Bytes build_digest_input(const Application& app);

}  // namespace zuv::package
