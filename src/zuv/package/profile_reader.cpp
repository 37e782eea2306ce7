// Reading a profile file. The order of the reads is the order in which
// faults are reported: per sample its step, then its cycles; then the tile's
// number; the clock last.
#include <capnp/any.h>

#include <string_view>

#include "zuv/package/capnp_file.hpp"
#include "zuv/package/profile.capnp.h"
#include "zuv/package/profile_report.hpp"

namespace zuv::package {
namespace {

std::string text_of(capnp::Text::Reader text) {
  return checked_utf8(std::string_view(text.cStr(), text.size()));
}

ProfileStepKind kind_of(schema::StepKind kind) {
  const auto value = static_cast<std::uint16_t>(kind);
  switch (value) {
    case static_cast<std::uint16_t>(schema::StepKind::EXCHANGE):
      return ProfileStepKind::Exchange;
    case static_cast<std::uint16_t>(schema::StepKind::COMPUTE):
      return ProfileStepKind::Compute;
    default:
      throw_schema_enum_error(value);
  }
}

ProfileStep read_step(schema::ProfileStep::Reader step) {
  ProfileStep out;
  out.local_index = step.getLocalIndex();
  out.phase = step.getPhase();
  out.epoch = step.getEpoch();
  out.operation = text_of(step.getOperation());
  out.kind = kind_of(step.getKind());
  out.kernel = text_of(step.getKernel());
  const auto metadata = step.getMetadata();
  out.metadata.reserve(metadata.size());
  for (auto entry : metadata) {
    std::string name = text_of(entry.getName());
    out.metadata.push_back({std::move(name), text_of(entry.getValue())});
  }
  return out;
}

TileProfile read_tile(const schema::TileProfile::Reader& tile,
                      capnp::List<schema::CycleSample>::Reader samples) {
  TileProfile out;
  out.samples.reserve(samples.size());
  for (auto sample : samples) {
    ProfileStep step = read_step(sample.getStep());
    out.samples.push_back({std::move(step), sample.getStartCycle(), sample.getEndCycle()});
  }
  out.physical_tile = tile.getPhysicalTile();
  return out;
}

// The samples of a tile usually lie after those of the tiles before it, with
// their steps and texts; once a tile is read, the part of a mapped file
// before its first sample is handed back, so that the file and the report it
// becomes are not held whole at once.
ProfileReport read_report(CapnpFile& file, schema::Profile::Reader root) {
  const std::uint32_t version = root.getSchemaVersion();
  if (version != 1 && version != 2) {
    throw_invalid("unsupported profile schema version " + std::to_string(version));
  }
  ProfileReport report;
  const auto tiles = root.getTiles();
  report.tiles.reserve(tiles.size());
  for (auto tile : tiles) {
    const auto samples = tile.getSamples();
    report.tiles.push_back(read_tile(tile, samples));
    if (samples.size() != 0) {
      file.release_before(capnp::AnyStruct::Reader(samples[0]).getDataSection().begin());
    }
  }
  report.clock_hz = root.getClockHz();
  return report;
}

template <typename Source>
ProfileReport read_from(Source&& source) {
  CapnpFile file(std::forward<Source>(source));
  const auto root = file.root<schema::Profile>();
  return with_capnp_errors([&] { return read_report(file, root); });
}

}  // namespace

ProfileReport ProfileReport::read(std::istream& in) { return read_from(in); }

ProfileReport ProfileReport::read(FileDescriptor file) { return read_from(std::move(file)); }

}  // namespace zuv::package
