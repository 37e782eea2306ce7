/*
 * Lays an application out as one canonical byte sequence and hashes it with SHA-256 to give its
 * build digest. Sequence appends fixed-width little-endian integers, length-prefixed strings and
 * raw digests. build_digest_input walks the header constants, blob digests, tiles, bindings, host
 * exchange, entry points and device config writes in a fixed order, each list preceded by its
 * count, so equal applications yield equal bytes.
 */
#include "zuv/package/build_digest.hpp"

#include <string_view>

#include "zuv/common/little_endian.hpp"
#include "zuv/common/sha256.hpp"

namespace zuv::package {
namespace {

class Sequence {
 public:
  void u32(std::uint32_t value) { append_le(out_, value); }
  void u64(std::uint64_t value) { append_le(out_, value); }
  // Counts are always 8 bytes, so the sequence does not depend on the width of size_t.
  void count(std::size_t size) { u64(size); }
  void raw(std::string_view bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  // The length prefix keeps neighbouring strings apart: "ab","c" gives count 2, a, b, count 1, c,
  // while "a","bc" gives count 1, a, count 2, b, c.
  void string(std::string_view text) {
    count(text.size());
    raw(text);
  }
  // A digest has a fixed size, so it goes in without a count.
  void digest(const Digest& digest) { out_.insert(out_.end(), digest.begin(), digest.end()); }

  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

// Inputs, outputs and weights share this layout, and their fixed call order below keeps the three
// lists from being confused.
void add_bindings(Sequence& seq, const std::vector<Binding>& bindings) {
  seq.count(bindings.size());
  for (const auto& binding : bindings) {
    seq.string(binding.name);
    seq.string(binding.dtype);
    seq.count(binding.shape.size());
    for (std::uint32_t dim : binding.shape) seq.u32(dim);
    seq.count(binding.slices.size());
    for (const auto& slice : binding.slices) {
      seq.u32(slice.tile);
      seq.u32(slice.tile_address);
      seq.u64(slice.file_offset);
      seq.u64(slice.size);
    }
  }
}

void add_host_slices(Sequence& seq, const std::vector<HostSlice>& slices) {
  seq.count(slices.size());
  for (const auto& slice : slices) {
    seq.u32(slice.page);
    seq.u64(slice.page_offset);
    seq.u64(slice.file_offset);
    seq.u64(slice.size);
  }
}

void add_host_exchange(Sequence& seq, const HostExchange& host) {
  seq.u32(host.startup_mark);
  seq.u32(host.command_page);
  seq.u64(host.command_offset);
  seq.count(host.pages.size());
  for (const auto& page : host.pages) {
    seq.u32(page.index);
    seq.u64(page.size);
  }
  seq.count(host.attach_order.size());
  for (std::uint32_t index : host.attach_order) seq.u32(index);
  seq.count(host.calls.size());
  for (const auto& call : host.calls) {
    seq.string(call.name);
    seq.u32(call.command);
    seq.u32(call.phases);
    add_host_slices(seq, call.inputs);
    add_host_slices(seq, call.outputs);
  }
}

}  // namespace

Bytes build_digest_input(const Application& app) {
  Sequence seq;
  seq.u32(kPackageSchemaVersion);
  seq.string(kPackageTarget);
  seq.u32(kTileMemoryBase);
  seq.u32(kTileMemorySize);
  seq.string(app.compiler_version);

  // Segments below refer to blobs by index, so the order of the blob list is part of what is
  // hashed.
  seq.count(app.blobs.size());
  for (const auto& blob : app.blobs) seq.digest(blob.digest);

  seq.count(app.tiles.size());
  for (const auto& tile : app.tiles) {
    seq.u32(tile.physical_tile);
    seq.u32(tile.entry_point);
    seq.u32(tile.command_address);
    seq.u32(tile.diagnostic_address);
    seq.count(tile.segments.size());
    for (const auto& segment : tile.segments) {
      seq.u32(segment.address);
      seq.u32(segment.memory_size);
      // Blob index and offset are written as u64, whatever their declared widths.
      seq.u64(segment.blob);
      seq.u64(segment.blob_offset);
      seq.u32(segment.file_size);
      seq.u32(segment.flags);
    }
  }

  add_bindings(seq, app.inputs);
  add_bindings(seq, app.outputs);
  add_bindings(seq, app.weights);
  add_host_exchange(seq, app.host_exchange);

  seq.count(app.entry_points.size());
  for (const auto& entry : app.entry_points) {
    seq.string(entry.name);
    seq.u32(entry.command);
    // An entry whose external_syncs is zero writes only its name and command; a nonzero value adds
    // the unprefixed marker text and then the value. For example, 2 appends the 14 marker bytes
    // and then 02 00 00 00.
    if (entry.external_syncs != 0) {
      seq.raw("external-syncs");
      seq.u32(entry.external_syncs);
    }
  }

  seq.count(app.device_config_writes.size());
  for (const auto& write : app.device_config_writes) {
    seq.u32(write.offset);
    seq.u32(write.value);
  }
  return seq.take();
}

Digest Application::build_digest() const { return sha256(build_digest_input(*this)); }

}  // namespace zuv::package
