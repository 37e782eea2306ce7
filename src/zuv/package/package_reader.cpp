// Reading an application from a package file. The order of the reads is the
// order in which faults are reported; each pointer of the message is followed
// once, so an honest file is traversed about once.
#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "zuv/common/log.hpp"
#include "zuv/common/sha256.hpp"
#include "zuv/package/application.capnp.h"
#include "zuv/package/blob_codec.hpp"
#include "zuv/package/build_digest.hpp"
#include "zuv/package/capnp_file.hpp"
#include "zuv/package/package_file.hpp"

namespace zuv::package {
namespace {

// Takes the text by its stored size; it must be valid UTF-8, or reading fails with a Utf8
// PackageError.
std::string text_of(capnp::Text::Reader text) {
  return checked_utf8(std::string_view(text.cStr(), text.size()));
}

// A view into the message memory, valid only while the message is held.
std::span<const std::uint8_t> bytes_of(capnp::Data::Reader data) {
  return {reinterpret_cast<const std::uint8_t*>(data.begin()), data.size()};
}

// A stored digest of the wrong length never matches, and the length test comes first, so memcmp
// never reads past the stored bytes.
bool equals_digest(capnp::Data::Reader stored, const Digest& digest) {
  return stored.size() == digest.size() &&
         std::memcmp(stored.begin(), digest.data(), digest.size()) == 0;
}

void check_header(schema::Application::Reader root) {
  // All four fields must match this library's constants, and any mismatch gives one error that
  // does not name the field. The target text is checked as UTF-8 before it is compared.
  const bool compatible = root.getSchemaVersion() == kPackageSchemaVersion &&
                          text_of(root.getTarget()) == kPackageTarget &&
                          root.getTileMemoryBase() == kTileMemoryBase &&
                          root.getTileMemorySize() == kTileMemorySize;
  if (!compatible) throw_invalid("incompatible package header");
}

// Raw blobs keep sharing the message's memory; decoded ones are laid out one
// after another in fresh memory, except those not kept: these are checked in
// the room of the last one and let go.
void read_blobs(const CapnpFile& file, capnp::List<schema::Blob>::Reader blobs,
                const std::vector<bool>& kept, Application& app) {
  // One decompressor and one arena serve every blob, so decoded blobs sit one after another in the
  // arena's memory.
  BlobDecompressor decompressor;
  BlobArena arena;
  app.blobs.reserve(blobs.size());
  for (unsigned i = 0; i < blobs.size(); ++i) {
    const auto blob = blobs[i];
    const auto data = blob.getData();
    // The codec is switched on as its raw 16-bit value, so a number the schema does not know
    // reaches the default branch and is reported with that value.
    const auto codec = static_cast<std::uint16_t>(blob.getCodec());
    SharedBytes bytes;
    switch (codec) {
      case static_cast<std::uint16_t>(schema::BlobCodec::RAW):
        // A raw blob stays in the message's memory and is not copied.
        bytes = file.shared(data);
        break;
      case static_cast<std::uint16_t>(schema::BlobCodec::ZSTD):
        bytes = decompressor.decompress(bytes_of(data), blob.getUncompressedSize(), arena);
        break;
      default:
        throw_schema_enum_error(codec);
    }
    // The digest is taken over the decoded bytes, so a compressed blob is checked by its contents,
    // not by its frame.
    const Digest digest = sha256(bytes);
    if (!equals_digest(blob.getSha256(), digest)) throw_invalid("blob digest mismatch");
    Blob read{digest, std::move(bytes), {}, {}};
    if (!kept[i]) {
      // The blob's room in the arena is handed back for the next decoded blob to reuse.
      // dropped_size is set before bytes is cleared, so size() still reports the real length.
      arena.take_back(read.bytes);
      read.dropped_size = read.bytes.size();
      read.bytes = {};
    }
    // A digest that was already added is refused, so two equal blobs are a fault whether they are
    // raw or compressed.
    if (!app.blobs.add_checked(std::move(read))) throw_invalid("duplicate package blob digest");
  }
}

// Which blobs the segments of the tiles `keep` selects name. This looks
// ahead of the reading order, so it must not report anything: if the tile
// list is broken, every blob is kept and the fault is reported where the
// order reaches the tiles.
std::vector<bool> kept_blobs(schema::Application::Reader root, std::size_t blob_count,
                             const TileFilter& keep) {
  std::vector<bool> all(blob_count, true);
  // With no filter every blob is kept, and the tile list is not read here.
  if (!keep) return all;
  std::vector<bool> kept(blob_count, false);
  try {
    for (auto tile : root.getTiles()) {
      if (!keep(tile.getPhysicalTile())) continue;
      for (auto segment : tile.getSegments()) {
        // An index out of range is skipped here, not reported.
        if (segment.getBlobIndex() < blob_count) kept[segment.getBlobIndex()] = true;
      }
    }
  } catch (const kj::Exception&) {
    return all;
  }
  return kept;
}

std::vector<TileImage> read_tiles(capnp::List<schema::TileImage>::Reader tiles) {
  std::vector<TileImage> out;
  out.reserve(tiles.size());
  for (auto tile : tiles) {
    // The fields are given by position, so this order must follow the member order of TileImage,
    // as the Segment below must follow Segment's.
    TileImage image{tile.getPhysicalTile(),
                    tile.getEntryPoint(),
                    tile.getCommandAddress(),
                    tile.getDiagnosticAddress(),
                    {}};
    const auto segments = tile.getSegments();
    image.segments.reserve(segments.size());
    for (auto segment : segments) {
      image.segments.push_back(Segment{segment.getAddress(), segment.getMemorySize(),
                                       segment.getBlobIndex(), segment.getBlobOffset(),
                                       segment.getFileSize(), segment.getFlags()});
    }
    out.push_back(std::move(image));
  }
  return out;
}

std::vector<Binding> read_bindings(capnp::List<schema::Binding>::Reader bindings) {
  std::vector<Binding> out;
  out.reserve(bindings.size());
  for (auto binding : bindings) {
    Binding read;
    read.name = text_of(binding.getName());
    read.dtype = text_of(binding.getDtype());
    const auto shape = binding.getShape();
    read.shape.reserve(shape.size());
    // The list is copied element by element into owned storage, so the result does not depend on
    // the message memory.
    for (std::uint32_t dim : shape) read.shape.push_back(dim);
    const auto slices = binding.getSlices();
    read.slices.reserve(slices.size());
    for (auto slice : slices) {
      read.slices.push_back(RegionSlice{slice.getTile(), slice.getTileAddress(),
                                        slice.getFileOffset(), slice.getSize()});
    }
    out.push_back(std::move(read));
  }
  return out;
}

std::vector<HostSlice> read_host_slices(capnp::List<schema::HostSlice>::Reader slices) {
  std::vector<HostSlice> out;
  out.reserve(slices.size());
  for (auto slice : slices) {
    out.push_back(
        HostSlice{slice.getPage(), slice.getPageOffset(), slice.getFileOffset(), slice.getSize()});
  }
  return out;
}

// Reads the scalars, then the pages, the attach order and the calls, with each call's inputs
// before its outputs; a fault is reported in this same order.
HostExchange read_host_exchange(schema::HostExchange::Reader host) {
  HostExchange out;
  out.startup_mark = host.getStartupMark();
  out.command_page = host.getCommandPage();
  out.command_offset = host.getCommandOffset();
  const auto pages = host.getPages();
  out.pages.reserve(pages.size());
  for (auto page : pages) out.pages.push_back(HostPage{page.getIndex(), page.getSize()});
  const auto attach = host.getAttachOrder();
  out.attach_order.reserve(attach.size());
  for (std::uint32_t index : attach) out.attach_order.push_back(index);
  const auto calls = host.getCalls();
  out.calls.reserve(calls.size());
  for (auto call : calls) {
    HostCall read;
    read.name = text_of(call.getName());
    read.command = call.getCommand();
    read.phases = call.getPhases();
    read.inputs = read_host_slices(call.getInputs());
    read.outputs = read_host_slices(call.getOutputs());
    out.calls.push_back(std::move(read));
  }
  return out;
}

Application read_application(const CapnpFile& file, schema::Application::Reader root,
                             const TileFilter& keep) {
  // The header comes first, so a package for another target or memory window fails before any blob
  // is decompressed.
  check_header(root);
  Application app;
  app.compiler_version = text_of(root.getCompilerVersion());
  const auto blobs = root.getBlobs();
  // kept_blobs reads the tile list before the blobs are read, even though the tiles come later in
  // the reading order.
  read_blobs(file, blobs, kept_blobs(root, blobs.size(), keep), app);
  app.tiles = read_tiles(root.getTiles());
  app.inputs = read_bindings(root.getInputs());
  app.outputs = read_bindings(root.getOutputs());
  app.weights = read_bindings(root.getWeights());
  app.host_exchange = read_host_exchange(root.getHostExchange());
  const auto entries = root.getEntryPoints();
  app.entry_points.reserve(entries.size());
  for (auto entry : entries) {
    app.entry_points.push_back(
        EntryPoint{text_of(entry.getName()), entry.getCommand(), entry.getExternalSyncs()});
  }
  const auto writes = root.getDeviceConfigWrites();
  app.device_config_writes.reserve(writes.size());
  for (auto write : writes)
    app.device_config_writes.push_back(DeviceConfigWrite{write.getOffset(), write.getValue()});

  // Validation runs before the build digest is recomputed from the application as read and
  // compared with the stored one, so a digest mismatch is reported only for a package that
  // otherwise validates.
  app.validate();
  if (!equals_digest(root.getBuildDigest(), app.build_digest()))
    throw_invalid("build digest mismatch");
  return app;
}

template <typename Source>
Application read_from(Source&& source, const TileFilter& keep) {
  log::info("zuv_package", "reading application package");
  CapnpFile file(std::forward<Source>(source));
  // The root is taken outside with_capnp_errors; only read_application runs inside it.
  const auto root = file.root<schema::Application>();
  Application app = with_capnp_errors([&] { return read_application(file, root, keep); });
  // The application is logged only after it has been read, validated and its digest matched.
  log::info("zuv_package", "application package read",
            {{"tiles", app.tiles.size()},
             {"blobs", app.blobs.size()},
             {"compiler", app.compiler_version}});
  return app;
}

}  // namespace

// A stream read gets no filter, so the bytes of every blob are kept.
Application read_package(std::istream& in) { return read_from(in, {}); }

Application read_package(FileDescriptor file, const TileFilter& keep_bytes_of) {
  return read_from(std::move(file), keep_bytes_of);
}

}  // namespace zuv::package
