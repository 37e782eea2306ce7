#pragma once
// The in-memory application: tile images over a content-addressed blob store,
// bindings, host-exchange description, entry points and configuration writes.
// Fields are public; only the digest-to-index map of the blob store is kept
// private so that blobs stay unique. Applications are large: they move but do
// not copy.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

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

struct DigestHash {
  std::size_t operator()(const Digest& digest) const noexcept;
};

class Application {
 public:
  std::string compiler_version = "0.1.0";
  std::vector<Blob> blobs;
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

  // Stores the bytes under their SHA-256 digest and returns the blob's index;
  // bytes already stored return the index of the stored blob (and these are
  // let go).
  std::size_t add_blob(SharedBytes bytes);

  // For the package reader: appends a blob whose digest was checked against
  // its bytes. False, and nothing changed, when that digest is already stored.
  bool add_checked_blob(Blob blob);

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

 private:
  std::unordered_map<Digest, std::size_t, DigestHash> blob_indices_;
};

}  // namespace zuv::package
