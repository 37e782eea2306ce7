#pragma once
// The value records of an application: tile images as segments over blobs,
// host bindings, the host-exchange description, entry points and device
// configuration writes. Every list keeps the order in which its elements were
// added or read; that order is the order of the package file, of the build
// digest, of validation and of loading.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zuv/common/sha256.hpp"
#include "zuv/common/shared_bytes.hpp"

namespace zuv::package {

// The window of tile memory every application describes: [base, end).
inline constexpr std::uint32_t kTileMemoryBase = 0x4C000;
inline constexpr std::uint32_t kTileMemorySize = 0x9C000;
inline constexpr std::uint32_t kTileMemoryEnd = kTileMemoryBase + kTileMemorySize;

using Bytes = std::vector<std::uint8_t>;
using Digest = Sha256Digest;

// A blob's bytes as a package stores them: one zstd frame, or the bytes as
// they are when no frame is shorter.
struct EncodedBlob {
  bool compressed = false;
  SharedBytes data;
  std::uint64_t frame_size = 0;  // the zstd frame's length, also when the bytes stay raw

  bool operator==(const EncodedBlob&) const = default;
};

// Immutable bytes with their SHA-256 digest, referenced from segments by index.
// The bytes may share memory with other blobs or with the file they were read
// from. A reader that needs only some tiles' bytes lets the others go after
// checking them: such a blob keeps its digest and size, and no bytes. A
// builder of a large package may encode each blob as it arrives and keep only
// that: such a blob keeps its digest, size and encoded form.
struct Blob {
  Digest digest{};
  SharedBytes bytes;
  std::optional<std::uint64_t> dropped_size;  // set when the bytes were let go
  std::optional<EncodedBlob> encoded;         // set when only the stored form was kept

  std::uint64_t size() const noexcept { return dropped_size.value_or(bytes.size()); }

  bool operator==(const Blob&) const = default;
};

// A piece of tile memory: `file_size` bytes from the blob, then zeros up to
// `memory_size`.
struct Segment {
  std::uint32_t address = 0;
  std::uint32_t memory_size = 0;
  std::uint64_t blob = 0;
  std::uint64_t blob_offset = 0;
  std::uint32_t file_size = 0;
  std::uint32_t flags = 0;

  bool operator==(const Segment&) const = default;
};

// The program of one physical tile.
struct TileImage {
  std::uint32_t physical_tile = 0;
  std::uint32_t entry_point = 0;
  std::uint32_t command_address = 0;
  std::uint32_t diagnostic_address = 0;
  std::vector<Segment> segments;

  bool operator==(const TileImage&) const = default;
};

// Bytes [file_offset, file_offset + size) of a host tensor, in tile memory.
struct RegionSlice {
  std::uint32_t tile = 0;
  std::uint32_t tile_address = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;

  bool operator==(const RegionSlice&) const = default;
};

// A named host tensor (input, output or weight).
struct Binding {
  std::string name;
  std::string dtype;
  std::vector<std::uint32_t> shape;
  std::vector<RegionSlice> slices;

  bool operator==(const Binding&) const = default;
};

struct EntryPoint {
  std::string name;
  std::uint32_t command = 0;
  std::uint32_t external_syncs = 0;

  bool operator==(const EntryPoint&) const = default;
};

// One configuration-register write applied before loading.
struct DeviceConfigWrite {
  std::uint32_t offset = 0;
  std::uint32_t value = 0;

  bool operator==(const DeviceConfigWrite&) const = default;
};

struct HostPage {
  std::uint32_t index = 0;
  std::uint64_t size = 0;

  bool operator==(const HostPage&) const = default;
};

// Bytes [file_offset, file_offset + size) of a host call's file, on a host page.
struct HostSlice {
  std::uint32_t page = 0;
  std::uint64_t page_offset = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;

  bool operator==(const HostSlice&) const = default;
};

struct HostCall {
  std::string name;
  std::uint32_t command = 0;
  std::uint32_t phases = 0;
  std::vector<HostSlice> inputs;
  std::vector<HostSlice> outputs;

  bool operator==(const HostCall&) const = default;
};

// The host-side paged buffer layout of an application and its host calls.
struct HostExchange {
  std::uint32_t startup_mark = 0;
  std::uint32_t command_page = 0;
  std::uint64_t command_offset = 0;
  std::vector<HostPage> pages;
  std::vector<std::uint32_t> attach_order;
  std::vector<HostCall> calls;

  bool operator==(const HostExchange&) const = default;
};

}  // namespace zuv::package
