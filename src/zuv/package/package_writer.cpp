// Writing an application as a package file.
#include <capnp/message.h>
#include <capnp/serialize.h>
#include <kj/io.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "zuv/common/error.hpp"
#include "zuv/common/log.hpp"
#include "zuv/common/utf8.hpp"
#include "zuv/package/application.capnp.h"
#include "zuv/package/blob_encoder.hpp"
#include "zuv/package/build_digest.hpp"
#include "zuv/package/capnp_file.hpp"
#include "zuv/package/digest.hpp"
#include "zuv/package/message_memory.hpp"
#include "zuv/package/package_file.hpp"

namespace zuv::package {
namespace {

kj::ArrayPtr<const kj::byte> bytes_of(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const kj::byte*>(bytes.data()), bytes.size()};
}

// Texts are stored as UTF-8; anything else could not be read back.
capnp::Text::Reader text(const std::string& value) {
  if (auto error = check_utf8(value)) throw_utf8_error(*error);
  return {value.data(), value.size()};
}

// A failed write is the message writer's failure, in the system's words.
[[noreturn]] void throw_write_failure(int error_number) {
  throw_capnp_error(std::strerror(error_number));
}

// The framed message into a std::ostream; the stream's failure in the words
// of the system call that it left behind.
class StreamOutput : public kj::OutputStream {
 public:
  explicit StreamOutput(std::ostream& out) : out_(out) {}

  void write(const void* buffer, size_t size) override {
    errno = 0;
    out_.write(static_cast<const char*>(buffer), static_cast<std::streamsize>(size));
    if (!out_) throw_stream_failure();
  }
  using kj::OutputStream::write;

  void flush() {
    errno = 0;
    if (!out_.flush()) throw_stream_failure();
  }

 private:
  [[noreturn]] static void throw_stream_failure() {
    const int error_number = errno;
    if (error_number != 0) throw_write_failure(error_number);
    throw_capnp_error("failed to write the package file");
  }

  std::ostream& out_;
};

// Runs `step` on the output file, its failure a Capnp error.
template <typename Step>
void on_file(Step&& step) {
  int error_number = 0;
  try {
    step();
    return;
  } catch (const SystemError& e) {
    error_number = e.error_number();
  }
  throw_write_failure(error_number);
}

// The framed message into an output file.
class FileOutput : public kj::OutputStream {
 public:
  explicit FileOutput(OutputFile& file) : file_(file) {}

  void write(const void* buffer, size_t size) override {
    on_file([&] { file_.write(std::string_view(static_cast<const char*>(buffer), size)); });
  }
  using kj::OutputStream::write;

 private:
  OutputFile& file_;
};

// The stored bytes of a blob and the room the message holds for them. The
// room is never written, so its pages are never faulted in: the output takes
// the bytes from where they lie as it comes by.
struct PlacedBytes {
  const kj::byte* room;
  SharedBytes bytes;
};

std::uintptr_t address(const void* at) { return reinterpret_cast<std::uintptr_t>(at); }

// Hands the framed message on to the output, with the blobs' stored bytes in
// their rooms.
class PlacingOutput : public kj::OutputStream {
 public:
  // `placed` in any order: a later blob may find room in an earlier segment.
  PlacingOutput(kj::OutputStream& out, std::vector<PlacedBytes> placed)
      : out_(out), placed_(std::move(placed)) {
    std::sort(placed_.begin(), placed_.end(), [](const PlacedBytes& a, const PlacedBytes& b) {
      return address(a.room) < address(b.room);
    });
  }

  void write(const void* buffer, size_t size) override {
    std::uintptr_t at = address(buffer);
    const std::uintptr_t end = at + size;
    auto next = std::partition_point(placed_.begin(), placed_.end(), [&](const PlacedBytes& p) {
      return address(p.room) + p.bytes.size() <= at;
    });
    for (; next != placed_.end() && address(next->room) < end; ++next) {
      const std::uintptr_t room = address(next->room);
      const std::uintptr_t from = std::max(at, room);
      const std::uintptr_t to = std::min(end, room + next->bytes.size());
      put(at, from - at);
      put(address(next->bytes.data()) + (from - room), to - from);
      at = to;
    }
    put(at, end - at);
  }
  using kj::OutputStream::write;

 private:
  void put(std::uintptr_t at, std::size_t size) {
    if (size != 0) out_.write(reinterpret_cast<const void*>(at), size);
  }

  kj::OutputStream& out_;
  std::vector<PlacedBytes> placed_;
};

// Reports the frame's length whichever form is stored.
void log_encoded_blob(std::size_t index, std::uint64_t raw_bytes, std::uint64_t frame_bytes) {
  log::debug("zuv_package", "encoded package blob", [&] {
    return log::Fields{
        {"blob", index}, {"raw_bytes", raw_bytes}, {"compressed_bytes", frame_bytes}};
  });
}

// Blobs encoded as they arrived keep their form; the others are encoded here.
std::vector<PlacedBytes> write_blobs(const Application& app, schema::Application::Builder root) {
  auto blobs = root.initBlobs(static_cast<unsigned>(app.blobs.size()));
  BlobCompressor compressor;
  BlobArena frames;  // kept by the frames laid in it
  std::vector<PlacedBytes> placed;
  placed.reserve(app.blobs.size());
  for (std::size_t i = 0; i < app.blobs.size(); ++i) {
    const Blob& blob = app.blobs[i];
    if (!blob.encoded && blob.dropped_size) throw_invalid("blob bytes were not kept");
    EncodedBlob encoded =
        blob.encoded ? *blob.encoded : encode_kept(blob.bytes, compressor, frames);
    auto out = blobs[static_cast<unsigned>(i)];
    out.setSha256(bytes_of(blob.digest));
    out.setUncompressedSize(blob.size());
    out.setCodec(encoded.compressed ? schema::BlobCodec::ZSTD : schema::BlobCodec::RAW);
    log_encoded_blob(i, blob.size(), encoded.frame_size);
    // A size past the unsigned range is clamped into it, where the message
    // library refuses it as it refuses every size past its own limit.
    const auto size = std::min<std::size_t>(encoded.data.size(), UINT_MAX);
    const kj::ArrayPtr<kj::byte> room = out.initData(static_cast<unsigned>(size));
    if (room.size() != 0) placed.push_back(PlacedBytes{room.begin(), std::move(encoded.data)});
  }
  return placed;
}

void write_tiles(const std::vector<TileImage>& tiles, capnp::List<schema::TileImage>::Builder out) {
  for (unsigned i = 0; i < tiles.size(); ++i) {
    const TileImage& tile = tiles[i];
    auto to = out[i];
    to.setPhysicalTile(tile.physical_tile);
    to.setEntryPoint(tile.entry_point);
    to.setCommandAddress(tile.command_address);
    to.setDiagnosticAddress(tile.diagnostic_address);
    auto segments = to.initSegments(static_cast<unsigned>(tile.segments.size()));
    for (unsigned s = 0; s < tile.segments.size(); ++s) {
      const Segment& segment = tile.segments[s];
      auto seg = segments[s];
      seg.setAddress(segment.address);
      seg.setMemorySize(segment.memory_size);
      seg.setBlobIndex(static_cast<std::uint32_t>(segment.blob));
      seg.setBlobOffset(segment.blob_offset);
      seg.setFileSize(segment.file_size);
      seg.setFlags(segment.flags);
    }
  }
}

void write_bindings(const std::vector<Binding>& bindings,
                    capnp::List<schema::Binding>::Builder out) {
  for (unsigned i = 0; i < bindings.size(); ++i) {
    const Binding& binding = bindings[i];
    auto to = out[i];
    to.setName(text(binding.name));
    to.setDtype(text(binding.dtype));
    auto shape = to.initShape(static_cast<unsigned>(binding.shape.size()));
    for (unsigned d = 0; d < binding.shape.size(); ++d) shape.set(d, binding.shape[d]);
    auto slices = to.initSlices(static_cast<unsigned>(binding.slices.size()));
    for (unsigned s = 0; s < binding.slices.size(); ++s) {
      const RegionSlice& slice = binding.slices[s];
      slices[s].setTile(slice.tile);
      slices[s].setTileAddress(slice.tile_address);
      slices[s].setFileOffset(slice.file_offset);
      slices[s].setSize(slice.size);
    }
  }
}

void write_host_slices(const std::vector<HostSlice>& slices,
                       capnp::List<schema::HostSlice>::Builder out) {
  for (unsigned i = 0; i < slices.size(); ++i) {
    out[i].setPage(slices[i].page);
    out[i].setPageOffset(slices[i].page_offset);
    out[i].setFileOffset(slices[i].file_offset);
    out[i].setSize(slices[i].size);
  }
}

void write_host_exchange(const HostExchange& host, schema::HostExchange::Builder out) {
  out.setStartupMark(host.startup_mark);
  out.setCommandPage(host.command_page);
  out.setCommandOffset(host.command_offset);
  auto pages = out.initPages(static_cast<unsigned>(host.pages.size()));
  for (unsigned i = 0; i < host.pages.size(); ++i) {
    pages[i].setIndex(host.pages[i].index);
    pages[i].setSize(host.pages[i].size);
  }
  auto attach = out.initAttachOrder(static_cast<unsigned>(host.attach_order.size()));
  for (unsigned i = 0; i < host.attach_order.size(); ++i) attach.set(i, host.attach_order[i]);
  auto calls = out.initCalls(static_cast<unsigned>(host.calls.size()));
  for (unsigned i = 0; i < host.calls.size(); ++i) {
    const HostCall& call = host.calls[i];
    calls[i].setName(text(call.name));
    calls[i].setCommand(call.command);
    calls[i].setPhases(call.phases);
    write_host_slices(call.inputs, calls[i].initInputs(static_cast<unsigned>(call.inputs.size())));
    write_host_slices(call.outputs,
                      calls[i].initOutputs(static_cast<unsigned>(call.outputs.size())));
  }
}

// The whole message, built in memory before anything reaches the file, but
// for the blobs' stored bytes, which are returned with their rooms.
Digest build_message(const Application& app, capnp::MessageBuilder& message,
                     std::vector<PlacedBytes>& placed) {
  auto root = message.initRoot<schema::Application>();
  root.setSchemaVersion(kPackageSchemaVersion);
  root.setCompilerVersion(text(app.compiler_version));
  root.setTarget(kPackageTarget);
  root.setTileMemoryBase(kTileMemoryBase);
  root.setTileMemorySize(kTileMemorySize);
  placed = write_blobs(app, root);
  write_tiles(app.tiles, root.initTiles(static_cast<unsigned>(app.tiles.size())));
  write_bindings(app.inputs, root.initInputs(static_cast<unsigned>(app.inputs.size())));
  write_bindings(app.outputs, root.initOutputs(static_cast<unsigned>(app.outputs.size())));
  write_bindings(app.weights, root.initWeights(static_cast<unsigned>(app.weights.size())));
  write_host_exchange(app.host_exchange, root.initHostExchange());
  auto entries = root.initEntryPoints(static_cast<unsigned>(app.entry_points.size()));
  for (unsigned i = 0; i < app.entry_points.size(); ++i) {
    entries[i].setName(text(app.entry_points[i].name));
    entries[i].setCommand(app.entry_points[i].command);
    entries[i].setExternalSyncs(app.entry_points[i].external_syncs);
  }
  auto writes = root.initDeviceConfigWrites(static_cast<unsigned>(app.device_config_writes.size()));
  for (unsigned i = 0; i < app.device_config_writes.size(); ++i) {
    writes[i].setOffset(app.device_config_writes[i].offset);
    writes[i].setValue(app.device_config_writes[i].value);
  }
  const Digest digest = app.build_digest();
  root.setBuildDigest(bytes_of(digest));
  return digest;
}

// Validates, builds and writes the message; returns the build digest.
Digest write_message(const Application& app, kj::OutputStream& out) {
  return with_capnp_errors([&] {
    app.validate();
    log::info("zuv_package", "writing application package",
              {{"tiles", app.tiles.size()}, {"blobs", app.blobs.size()}});
    MappedMessageBuilder message;
    std::vector<PlacedBytes> placed;
    const Digest digest = build_message(app, message, placed);
    PlacingOutput output(out, std::move(placed));
    capnp::writeMessage(output, message);
    return digest;
  });
}

void log_written(const Digest& digest) {
  log::info("zuv_package", "application package written", {{"digest", hex_digest(digest)}});
}

}  // namespace

void write_package(const Application& app, std::ostream& out) {
  StreamOutput output(out);
  const Digest digest = write_message(app, output);
  output.flush();
  log_written(digest);
}

void write_package(const Application& app, OutputFile&& file) {
  FileOutput output(file);
  const Digest digest = write_message(app, output);
  on_file([&] { file.close(); });
  log_written(digest);
}

}  // namespace zuv::package
