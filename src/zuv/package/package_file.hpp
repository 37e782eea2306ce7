#pragma once
// The application package file: one Cap'n Proto message (unpacked stream
// framing) with per-blob zstd compression, blob digests and the build digest.
#include <cstdint>
#include <functional>
#include <istream>
#include <ostream>

#include "zuv/common/file_descriptor.hpp"
#include "zuv/common/file_io.hpp"
#include "zuv/package/application.hpp"

namespace zuv::package {

// Reads one package from the current position of an opened file: header,
// blob digests and uniqueness, validation, then the build digest. Throws
// PackageError; bytes after the message are not read.
Application read_package(std::istream& in);
// Selects tiles by physical tile number.
using TileFilter = std::function<bool(std::uint32_t physical_tile)>;

// As above, from the start of an opened file, which is taken over and closed;
// a regular file is mapped rather than copied. Every blob is checked, but
// when `keep_bytes_of` is given only the bytes of blobs that the tiles it
// selects name are kept; the other blobs keep their digests and sizes alone.
Application read_package(FileDescriptor file, const TileFilter& keep_bytes_of = {});

// Validates the application and writes it as a package to an opened file,
// then closes the file; nothing is written when validation fails. Throws
// PackageError (a failed write or close is a Capnp error).
void write_package(const Application& app, OutputFile&& file);

// As above, to a stream (a package held in memory), which is flushed.
void write_package(const Application& app, std::ostream& out);

}  // namespace zuv::package
