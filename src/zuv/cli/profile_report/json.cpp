// The JSON document embedded in the profile report. It is written by hand,
// straight to its output: a large profile has millions of samples, each three
// integers, and building a generic JSON tree (or even the whole text) for
// them would cost far more than the text itself.
#include <openssl/evp.h>

#include <algorithm>
#include <charconv>
#include <functional>

#include "zuv/cli/profile_report/html.hpp"
#include "zuv/common/little_endian.hpp"
#include "zuv/common/quote.hpp"

namespace zuv::cli::profile_html {
namespace {

using package::ProfileStep;

std::size_t mix(std::size_t hash, std::size_t value) { return hash * 1000003u ^ value; }

struct PairListHash {
  std::size_t operator()(const std::vector<std::uint32_t>& values) const noexcept {
    std::size_t hash = values.size();
    for (std::uint32_t value : values) hash = mix(hash, value);
    return hash;
  }
};

struct StepKeyHash {
  std::size_t operator()(const StepKey& key) const noexcept {
    std::size_t hash = key.kind;
    for (std::uint32_t value : {key.phase, key.epoch, key.operation, key.kernel, key.metadata}) {
      hash = mix(hash, value);
    }
    return hash;
  }
};

// Two steps of the report that become the same step of the document: all
// fields but the local index.
bool same_step(const ProfileStep& a, const ProfileStep& b) {
  return a.phase == b.phase && a.epoch == b.epoch && a.kind == b.kind &&
         a.operation == b.operation && a.kernel == b.kernel && a.metadata == b.metadata;
}

struct StepContentHash {
  std::size_t operator()(const ProfileStep* step) const noexcept {
    const std::hash<std::string_view> text;
    std::size_t hash = mix(mix(mix(static_cast<std::size_t>(step->kind), step->phase), step->epoch),
                           text(step->operation));
    hash = mix(hash, text(step->kernel));
    for (const auto& entry : step->metadata) {
      hash = mix(mix(hash, text(entry.name)), text(entry.value));
    }
    return hash;
  }
};

struct StepContentEqual {
  bool operator()(const ProfileStep* a, const ProfileStep* b) const noexcept {
    return same_step(*a, *b);
  }
};

// Distinct metadata lists, each as flat (name index, value index) pairs.
struct MetadataSetTable {
  std::vector<std::vector<std::uint32_t>> sets;
  std::unordered_map<std::vector<std::uint32_t>, std::uint32_t, PairListHash> lookup;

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
    auto [it, inserted] = lookup.try_emplace(key, static_cast<std::uint32_t>(steps.size()));
    if (inserted) steps.push_back(key);
    return it->second;
  }
};

// The tables of one document, filled in sample order. A step whose content
// was met before has all its texts and its metadata list interned already, so
// it is found by its content alone; the texts are interned only on first
// sight, in the order the document specifies.
class Tables {
 public:
  std::uint32_t step_of(const ProfileStep& step) {
    if (auto it = known_.find(&step); it != known_.end()) return it->second;
    pairs_.clear();
    for (const package::ProfileMetadata& entry : step.metadata) {
      pairs_.push_back(intern_string(strings, entry.name));
      pairs_.push_back(intern_string(strings, entry.value));
    }
    StepKey key;
    key.phase = step.phase;
    key.epoch = step.epoch;
    key.metadata = metadata_sets.intern(pairs_);
    key.operation = intern_string(strings, step.operation);
    key.kernel = intern_string(strings, step.kernel);
    key.kind = static_cast<std::uint8_t>(step.kind);
    const std::uint32_t index = steps.intern(key);
    known_.emplace(&step, index);
    return index;
  }

  StringTable strings;
  MetadataSetTable metadata_sets;
  StepTable steps;

 private:
  // Steps of the report (which outlives the tables) by content.
  std::unordered_map<const ProfileStep*, std::uint32_t, StepContentHash, StepContentEqual> known_;
  std::vector<std::uint32_t> pairs_;  // reused for every new step
};

// Compact JSON text, buffered and handed to the sink in large pieces.
class JsonWriter {
 public:
  JsonWriter(TextSink& sink, bool for_script) : sink_(sink), for_script_(for_script) {
    buffer_.reserve(kFlushAt + 64);
  }
  ~JsonWriter() = default;

  void raw(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kFlushAt) flush();
  }
  void raw(char c) { buffer_.push_back(c); }

  void number(std::uint64_t value) {
    char digits[20];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    buffer_.append(digits, end);
    if (buffer_.size() >= kFlushAt) flush();
  }

  void string(std::string_view text) {
    append_quoted(buffer_, text, for_script_ ? QuoteStyle::JsonInScript : QuoteStyle::Json);
    if (buffer_.size() >= kFlushAt) flush();
  }

  void flush() {
    sink_.write(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kFlushAt = std::size_t{1} << 16;

  TextSink& sink_;
  bool for_script_;
  std::string buffer_;
};

std::string base64_of_u32s(const std::vector<std::uint32_t>& values) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size() * sizeof(std::uint32_t));
  for (std::uint32_t value : values) append_le(bytes, value);
  // The encoder takes an int length, so long inputs go in whole groups of
  // three bytes, which encode the same as one piece.
  constexpr std::size_t kPieceBytes = std::size_t{3} << 20;
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kPieceBytes) {
    const std::size_t piece = std::min(kPieceBytes, bytes.size() - at);
    written += static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + written), bytes.data() + at,
                        static_cast<int>(piece)));
  }
  text.resize(written);
  return text;
}

}  // namespace

std::uint32_t intern_string(StringTable& table, std::string_view text) {
  if (auto it = table.lookup.find(text); it != table.lookup.end()) return it->second;
  auto index = static_cast<std::uint32_t>(table.texts.size());
  table.texts.emplace_back(text);
  table.lookup.emplace(table.texts.back(), index);
  return index;
}

void write_profile_json(const package::ProfileReport& report, TextSink& out, bool for_script) {
  // The tables come before the samples in the document, so every sample's
  // step is found first; a sample with the step of the sample before it
  // takes that step's index without a lookup.
  Tables tables;
  std::vector<std::uint32_t> sample_steps;
  std::uint64_t sample_count = 0;
  for (const package::TileProfile& tile : report.tiles) sample_count += tile.samples.size();
  sample_steps.reserve(sample_count);
  for (const package::TileProfile& tile : report.tiles) {
    const ProfileStep* previous = nullptr;
    for (const package::CycleSample& sample : tile.samples) {
      const bool repeated = previous != nullptr && same_step(*previous, sample.step);
      sample_steps.push_back(repeated ? sample_steps.back() : tables.step_of(sample.step));
      previous = &sample.step;
    }
  }

  JsonWriter json(out, for_script);
  json.raw("{\"clockHz\":");
  json.number(report.clock_hz);
  std::vector<std::uint32_t> flat_metadata;
  for (const auto& set : tables.metadata_sets.sets) {
    flat_metadata.insert(flat_metadata.end(), set.begin(), set.end());
  }
  json.raw(",\"metadata\":\"");
  json.raw(base64_of_u32s(flat_metadata));
  json.raw("\",\"metadataSets\":[");
  std::size_t offset = 0;
  for (std::size_t i = 0; i < tables.metadata_sets.sets.size(); ++i) {
    const std::size_t values = tables.metadata_sets.sets[i].size();
    json.raw(i == 0 ? "[" : ",[");
    json.number(offset);
    json.raw(',');
    json.number(values / 2);
    json.raw(']');
    offset += values;
  }
  json.raw("],\"sampleCount\":");
  json.number(sample_count);
  json.raw(",\"steps\":[");
  for (std::size_t i = 0; i < tables.steps.steps.size(); ++i) {
    const StepKey& key = tables.steps.steps[i];
    json.raw(i == 0 ? "[" : ",[");
    for (std::uint32_t value : {key.phase, key.epoch, key.operation, key.kernel, key.metadata}) {
      json.number(value);
      json.raw(',');
    }
    json.number(key.kind);
    json.raw(']');
  }
  json.raw("],\"strings\":[");
  for (std::size_t i = 0; i < tables.strings.texts.size(); ++i) {
    if (i != 0) json.raw(',');
    json.string(tables.strings.texts[i]);
  }
  json.raw("],\"tileCount\":");
  json.number(report.tiles.size());
  json.raw(",\"tiles\":[");
  std::size_t next_step = 0;
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const package::TileProfile& tile = report.tiles[t];
    json.raw(t == 0 ? "{\"physicalTile\":" : ",{\"physicalTile\":");
    json.number(tile.physical_tile);
    json.raw(",\"samples\":[");
    // Unsigned arithmetic: both differences are taken modulo 2^32.
    const std::uint32_t base = tile.samples.empty() ? 0 : tile.samples.front().start_cycle;
    for (std::size_t i = 0; i < tile.samples.size(); ++i) {
      const package::CycleSample& sample = tile.samples[i];
      json.raw(i == 0 ? "[" : ",[");
      json.number(sample_steps[next_step++]);
      json.raw(',');
      json.number(static_cast<std::uint32_t>(sample.start_cycle - base));
      json.raw(',');
      json.number(static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle));
      json.raw(']');
    }
    json.raw("]}");
  }
  json.raw("]}");
  json.flush();
}

}  // namespace zuv::cli::profile_html
