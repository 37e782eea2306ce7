#pragma once
// The in-memory application: tile images over a content-addressed blob store,
// bindings, host-exchange description, entry points and configuration writes.
// Fields are public; the blob store keeps its digest index to itself so that
// blobs stay unique. Applications are large: they move but do not copy.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zuv/package/blob_store.hpp"
#include "zuv/package/model.hpp"

namespace zuv::package {

// Blob bytes at an offset of a tile's flat image.
struct ImagePiece {
  std::uint32_t offset = 0;
  std::span<const std::uint8_t> bytes;
};

// A tile's flat image: `length` bytes from the lowest segment address `base`,
// the pieces' bytes where they lie (in segment order) and zero elsewhere.
struct TileImageLayout {
  std::uint32_t base = 0;
  std::uint32_t length = 0;
  std::vector<ImagePiece> pieces;
};

class Application {
 public:
  std::string compiler_version = "0.1.0";
  BlobStore blobs;
  std::vector<TileImage> tiles;
  std::vector<Binding> inputs;
  std::vector<Binding> outputs;
  std::vector<Binding> weights;
  HostExchange host_exchange;
  std::vector<EntryPoint> entry_points;
  std::vector<DeviceConfigWrite> device_config_writes;

  Application() = default;
  Application(Application&&) = default;
  Application& operator=(Application&&) = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Stores the bytes in the blob store and returns the blob's index (see
  // BlobStore::add).
  std::size_t add_blob(SharedBytes bytes) { return blobs.add(std::move(bytes)); }

  // Throws PackageError (Invalid) for the first rule the application breaks.
  void validate() const;

  // SHA-256 of the canonical sequence of build_digest_input().
  Digest build_digest() const;

  // The flat memory image of a tile, from its lowest segment address to the
  // end of its highest-ending segment. Expects a validated application.
  Bytes tile_image(std::uint32_t physical_tile) const;

  // The same image described rather than assembled, for callers that copy it
  // somewhere themselves (the loader frames it straight from the blobs).
  TileImageLayout tile_image_layout(const TileImage& tile) const;

  bool operator==(const Application&) const = default;
};

}  // namespace zuv::package
