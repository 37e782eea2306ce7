// The JSON document embedded in the profile report. It is written by hand:
// a large profile has millions of samples, each three integers, and building
// a generic JSON tree for them would cost far more than the text itself.
#include <openssl/evp.h>

#include <fmt/format.h>

#include <iterator>

#include "zuv/cli/profile_html.hpp"

namespace zuv::cli::profile_html {
namespace {

// Starts from the list length, then folds in each value with a multiply followed by an XOR.
struct PairListHash {
  std::size_t operator()(const std::vector<std::uint32_t>& values) const noexcept {
    std::size_t hash = values.size();
    for (std::uint32_t value : values) hash = hash * 1000003u ^ value;
    return hash;
  }
};

// Uses the same fold as PairListHash, started from kind, then takes the other five fields in
// declaration order.
struct StepKeyHash {
  std::size_t operator()(const StepKey& key) const noexcept {
    std::size_t hash = key.kind;
    for (std::uint32_t value : {key.phase, key.epoch, key.operation, key.kernel, key.metadata})
      hash = hash * 1000003u ^ value;
    return hash;
  }
};

// Distinct metadata lists, each as flat (name index, value index) pairs.
struct MetadataSetTable {
  // Index i holds the pairs of metadata set i, and lookup maps an equal pair list back to i.
  std::vector<std::vector<std::uint32_t>> sets;
  std::unordered_map<std::vector<std::uint32_t>, std::uint32_t, PairListHash> lookup;

  // An equal list returns its existing index. Otherwise the list is appended and also copied into
  // the lookup, so indices run 0, 1, 2 in order of first sight.
  std::uint32_t intern(const std::vector<std::uint32_t>& pairs) {
    if (auto it = lookup.find(pairs); it != lookup.end()) return it->second;
    auto index = static_cast<std::uint32_t>(sets.size());
    sets.push_back(pairs);
    lookup.emplace(pairs, index);
    return index;
  }
};

struct StepTable {
  std::vector<StepKey> steps;
  std::unordered_map<StepKey, std::uint32_t, StepKeyHash> lookup;

  std::uint32_t intern(const StepKey& key) {
    // try_emplace offers the next free index, and the key is appended only when it is new, so
    // steps[i] is the key whose index is i.
    auto [it, inserted] = lookup.try_emplace(key, static_cast<std::uint32_t>(steps.size()));
    if (inserted) steps.push_back(key);
    return it->second;
  }
};

// One [step, offset, duration] triple per sample.
struct TileSamples {
  std::uint32_t physical_tile = 0;
  // Flat storage: sample k occupies triples[3k], triples[3k+1] and triples[3k+2].
  std::vector<std::uint32_t> triples;
};

void write_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  out += '"';
}

// Each value becomes four little-endian bytes, so 0x01020304 gives 04 03 02 01, and the byte
// string is then base64-encoded.
std::string base64_of_u32s(const std::vector<std::uint32_t>& values) {
  std::string bytes;
  bytes.reserve(values.size() * 4);
  for (std::uint32_t value : values)
    for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((value >> shift) & 0xff);
  // Reserves four characters per started group of three bytes, plus one for the terminating NUL
  // the encoder writes. For 2 values (8 bytes) that is 4*((8+2)/3)+1 = 13, and the resize trims it
  // to the 12 characters returned.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

}  // namespace

// A hit returns the stored index. A miss appends a copy and keys the lookup by another copy, so
// indices follow the order of first appearance.
std::uint32_t intern_string(StringTable& table, std::string_view text) {
  if (auto it = table.lookup.find(text); it != table.lookup.end()) return it->second;
  auto index = static_cast<std::uint32_t>(table.texts.size());
  table.texts.emplace_back(text);
  table.lookup.emplace(table.texts.back(), index);
  return index;
}

// Works in two stages. The first walks every sample, interns its texts, metadata list and step,
// and records the sample as a triple. The second writes the finished tables and then the samples,
// whose step indices refer into those tables.
std::string profile_json(const package::ProfileReport& report) {
  StringTable strings;
  MetadataSetTable metadata_sets;
  StepTable steps;
  std::vector<TileSamples> tiles;
  tiles.reserve(report.tiles.size());
  std::uint64_t sample_count = 0;
  std::vector<std::uint32_t> pairs;  // reused for every sample

  for (const package::TileProfile& tile : report.tiles) {
    TileSamples& out = tiles.emplace_back();
    out.physical_tile = tile.physical_tile;
    out.triples.reserve(tile.samples.size() * 3);
    // Offsets are relative to the tile's first sample. For example, starts of 1000 and 1040, with
    // the second ending at 1060, give the second sample offset 40 and duration 20.
    std::uint32_t base = tile.samples.empty() ? 0 : tile.samples.front().start_cycle;
    for (const package::CycleSample& sample : tile.samples) {
      const package::ProfileStep& step = sample.step;
      pairs.clear();
      // Each name is interned before its value, and all metadata texts before the operation and
      // kernel, which fixes the order of string indices.
      for (const package::ProfileMetadata& entry : step.metadata) {
        pairs.push_back(intern_string(strings, entry.name));
        pairs.push_back(intern_string(strings, entry.value));
      }
      StepKey key;
      key.phase = step.phase;
      key.epoch = step.epoch;
      // Steps whose metadata lists are equal share one set index.
      key.metadata = metadata_sets.intern(pairs);
      key.operation = intern_string(strings, step.operation);
      key.kernel = intern_string(strings, step.kernel);
      key.kind = static_cast<std::uint8_t>(step.kind);
      // Unsigned arithmetic: both differences are taken modulo 2^32.
      out.triples.push_back(steps.intern(key));
      out.triples.push_back(sample.start_cycle - base);
      out.triples.push_back(sample.end_cycle - sample.start_cycle);
    }
    sample_count += tile.samples.size();
  }

  std::vector<std::uint32_t> flat_metadata;
  std::string json;
  auto it = std::back_inserter(json);
  // '{{' is fmt's literal brace. Keys are written in ascending byte order: clockHz, metadata,
  // metadataSets, sampleCount, steps, strings, tileCount, tiles.
  fmt::format_to(it, "{{\"clockHz\":{},\"metadata\":", report.clock_hz);
  {
    // Each set becomes [offset, pair count], with the offset counted in u32 values into the
    // concatenated metadata. For example, sets of 4 and 2 values give [0,2],[4,1].
    std::string offsets;
    for (const auto& set : metadata_sets.sets) {
      fmt::format_to(std::back_inserter(offsets), "{}[{},{}]", offsets.empty() ? "" : ",",
                     flat_metadata.size(), set.size() / 2);
      flat_metadata.insert(flat_metadata.end(), set.begin(), set.end());
    }
    // The pairs of all sets, concatenated in set order, form one base64 string.
    json += '"' + base64_of_u32s(flat_metadata) + '"';
    json += ",\"metadataSets\":[" + offsets + "]";
  }
  fmt::format_to(it, ",\"sampleCount\":{},\"steps\":[", sample_count);
  for (std::size_t i = 0; i < steps.steps.size(); ++i) {
    const StepKey& key = steps.steps[i];
    // Each step is written as [phase, epoch, operation, kernel, metadata, kind].
    fmt::format_to(it, "{}[{},{},{},{},{},{}]", i == 0 ? "" : ",", key.phase, key.epoch,
                   key.operation, key.kernel, key.metadata, key.kind);
  }
  json += "],\"strings\":[";
  for (std::size_t i = 0; i < strings.texts.size(); ++i) {
    if (i != 0) json += ',';
    write_json_string(json, strings.texts[i]);
  }
  fmt::format_to(it, "],\"tileCount\":{},\"tiles\":[", tiles.size());
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    fmt::format_to(it, "{}{{\"physicalTile\":{},\"samples\":[", t == 0 ? "" : ",",
                   tiles[t].physical_tile);
    const std::vector<std::uint32_t>& triples = tiles[t].triples;
    // Each sample is written as [step index, start offset, duration].
    for (std::size_t i = 0; i < triples.size(); i += 3)
      fmt::format_to(it, "{}[{},{},{}]", i == 0 ? "" : ",", triples[i], triples[i + 1],
                     triples[i + 2]);
    json += "]}";
  }
  json += "]}";
  return json;
}

}  // namespace zuv::cli::profile_html
