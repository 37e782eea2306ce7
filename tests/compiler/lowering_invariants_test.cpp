// Properties every lowering must keep: on the encoder layer for every tile
// count from 1 to 129 and on the whole card, and on random phases whose
// groups need several classes.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <tuple>

#include "zuv/compiler/compile.hpp"
#include "zuv/compiler/encoder.hpp"
#include "zuv/compiler/exchange_colouring.hpp"
#include "zuv/compiler/lowered_exchange.hpp"
#include "zuv/compiler/lowering.hpp"
#include "zuv/exchange/row_edit.hpp"
#include "zuv/exchange/words.hpp"

namespace zuv::compiler {
namespace {

namespace ex = zuv::exchange;

// Bounds of tile memory that every sender's source address, plus its byte count, must stay within.
constexpr std::uint32_t kTileMemoryBase = 0x4c000;
constexpr std::uint32_t kTileMemoryEnd = 0xe8000;

// The source byte address in a sender row's first send word.
std::uint32_t source_address(const ex::ScheduledRow& row) {
  // Takes bits 3 to 20 of the first send word as a word address and multiplies it by 4 to get
  // bytes. Returning 0 after the failure lets the caller's range checks still run.
  for (auto word : row) {
    if (ex::is_send(word)) return ((word >> 3) & 0x3FFFF) * 4;
  }
  ADD_FAILURE() << "sender row without a send word";
  return 0;
}

// The destination byte address in a receiver row's first PIC delay word.
std::uint32_t destination_address(const ex::ScheduledRow& row) {
  for (auto word : row) {
    // Only the first PIC delay word counts. Both bits of 0x14000 must be set, and its low 13 bits
    // give a word offset from the exchange window base.
    if (!ex::is_delay_pic(word)) continue;
    EXPECT_EQ(word & 0x14000, 0x14000u) << "receiver address not written";
    return ex::kExchangeWindowBase + (word & 0x1FFF) * 4;
  }
  ADD_FAILURE() << "receiver row without a PIC delay word";
  return 0;
}

using GroupKey = std::tuple<std::uint16_t, TensorId, std::uint32_t>;  // source, tensor, bytes

// The colour class of every group of the phase, by its grouping key.
std::map<GroupKey, std::size_t> class_of_group(const std::vector<Transfer>& transfers) {
  // Recolours the phase's transfers independently of lowering. Group keys are unique because
  // grouping joins on the same source, tensor and byte count.
  const auto groups = group_transfers(transfers);
  std::map<GroupKey, std::size_t> result;
  const auto classes = colour_groups(groups);
  for (std::size_t colour = 0; colour < classes.size(); ++colour) {
    for (auto index : classes[colour]) {
      const auto& group = groups[index];
      result[{group.source, group.tensor, group.bytes}] = colour;
    }
  }
  return result;
}

void check_phase(const Schedule& schedule, const LoweredExchangePhase& phase) {
  // Every phase must lower into a single epoch whose cost equals the phase's. Each tile program
  // must open with the entry word, end with the return word and last exactly the horizon.
  ASSERT_EQ(phase.epochs.size(), 1u);
  const auto& epoch = phase.epochs[0];
  const auto horizon = phase.cost.estimated_cycles;
  EXPECT_EQ(epoch.cost, phase.cost);

  for (const auto& [tile, words] : epoch.tile_rows) {
    EXPECT_EQ(words.front(), ex::kRowEntryWord) << "tile " << tile;
    EXPECT_EQ(words.back(), ex::kRowReturnWord) << "tile " << tile;
    EXPECT_EQ(ex::plan_event_cycles(words), horizon) << "tile " << tile;
  }

  // Classes run one after another: each occupies one contiguous run of the
  // group list, and within it every tile has one role at most.
  const auto classes = class_of_group(schedule.phases.at(phase.phase).exchange()->transfers);
  std::set<std::size_t> finished_classes;
  std::set<std::uint16_t> tiles_in_class;
  std::size_t current =
      classes.at({epoch.groups.at(0).source_tile, epoch.groups[0].tensor, epoch.groups[0].bytes});
  for (const auto& group : epoch.groups) {
    const auto colour = classes.at({group.source_tile, group.tensor, group.bytes});
    // A change of class closes the previous one, and meeting a closed class again means its groups
    // were split apart. Tiles may recur in a new class, so the set is reset.
    if (colour != current) {
      finished_classes.insert(current);
      EXPECT_EQ(finished_classes.count(colour), 0u) << "class " << colour << " split";
      tiles_in_class.clear();
      current = colour;
    }
    // Within one class a tile appears at most once across all sources and destinations. This
    // matches the conflict rule, which separates shared sources, shared destinations and a source
    // that also receives.
    EXPECT_TRUE(tiles_in_class.insert(group.source_tile).second)
        << "tile " << group.source_tile << " twice in class " << colour;
    for (auto tile : group.destination_tiles) {
      EXPECT_TRUE(tiles_in_class.insert(tile).second)
          << "tile " << tile << " twice in class " << colour;
    }

    const auto from = source_address(group.sender);
    EXPECT_GE(from, kTileMemoryBase);
    // The upper bounds include the end, so a region may finish exactly at the limit.
    EXPECT_LE(from + group.bytes, kTileMemoryEnd);
    ASSERT_EQ(group.receivers.size(), group.destination_tiles.size());
    for (const auto& receiver : group.receivers) {
      const auto to = destination_address(receiver);
      EXPECT_GE(to, ex::kExchangeWindowBase);
      EXPECT_LE(to + group.bytes, ex::kExchangeWindowEnd);
    }
  }
}

class EncoderLoweringInvariants : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(EncoderLoweringInvariants, ProgramsLastTheHorizonClassesShareNoTileAddressesFit) {
  CompilerOptions options;
  options.tile_count = GetParam();
  const auto schedule = compile(encoder_graph(EncoderConfig{}), options);
  // Lowering yields one entry per exchange phase and none for compute phases.
  const auto lowered = schedule.lower_exchanges(ex::Topology::r480());
  std::size_t exchange_phases = 0;
  for (const auto& phase : schedule.phases) exchange_phases += phase.exchange() ? 1 : 0;
  ASSERT_EQ(lowered.size(), exchange_phases);
  for (const auto& phase : lowered) {
    SCOPED_TRACE(::testing::Message() << "phase " << phase.phase);
    check_phase(schedule, phase);
  }
}

std::vector<std::uint16_t> tile_counts() {
  std::vector<std::uint16_t> counts;
  for (std::uint16_t tiles = 1; tiles <= 129; ++tiles) counts.push_back(tiles);
  // 1472 is the largest tile count that lowering accepts on this topology.
  counts.push_back(1472);
  return counts;
}

INSTANTIATE_TEST_SUITE_P(TileCounts, EncoderLoweringInvariants, ::testing::ValuesIn(tile_counts()),
                         [](const auto& info) { return std::to_string(info.param); });

// Random transfers among a few tiles, every tile holding every tensor at home;
// the shared tiles force several classes.
Schedule random_exchange_phase(std::uint32_t seed) {
  // Draws 2 to 25 tiles and 1 to 6 tensors. Every tile gets a 0x1000-byte home region for each
  // tensor at 0x58000 plus tensor times 0x1000.
  std::mt19937 random(seed);
  const std::uint16_t tiles = 2 + random() % 24;
  const std::uint64_t tensors = 1 + random() % 6;
  Schedule schedule;
  schedule.tile_count = tiles;
  for (std::uint64_t tensor = 0; tensor < tensors; ++tensor) {
    for (std::uint16_t tile = 0; tile < tiles; ++tile) {
      schedule.allocations.push_back({TensorId{tensor}, tile,
                                      static_cast<std::uint32_t>(0x58000 + tensor * 0x1000), 0x1000,
                                      0, 1, AllocationKind::home()});
    }
  }
  std::vector<Transfer> transfers;
  std::set<std::pair<std::uint16_t, TensorId>> delivered;
  const auto count = 1 + random() % 40;
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto source = static_cast<std::uint16_t>(random() % tiles);
    // Adding 1 + r % (tiles - 1) modulo tiles never lands on the source. For example, with 5
    // tiles, source 3 and r % 4 = 2, the destination is 1.
    const auto destination =
        static_cast<std::uint16_t>((source + 1 + random() % (tiles - 1)) % tiles);
    const TensorId tensor{random() % tensors};
    // A second delivery of the same tensor to the same tile is skipped, because lowering refuses
    // several sends into one staging region.
    if (!delivered.emplace(destination, tensor).second) continue;
    // Sizes are whole words, from 4 to 256 bytes.
    const auto bytes = static_cast<std::uint32_t>(4 * (1 + random() % 64));
    transfers.push_back({source, destination, tensor, bytes});
    schedule.allocations.push_back({tensor, destination,
                                    static_cast<std::uint32_t>(0x50000 + tensor.index * 0x1000),
                                    bytes, 0, 1, AllocationKind::exchange_staging(0)});
  }
  schedule.phases.emplace_back(Phase::Exchange{std::move(transfers)});
  return schedule;
}

TEST(RandomPhaseLoweringInvariants, ProgramsLastTheHorizonClassesShareNoTileAddressesFit) {
  std::size_t multi_class_phases = 0;
  // Besides the invariants, more than half of the 200 seeds must need several colour classes, so
  // the contiguity checks are really exercised.
  for (std::uint32_t seed = 0; seed < 200; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const auto schedule = random_exchange_phase(seed);
    const auto lowered = schedule.lower_exchanges(ex::Topology::r480());
    ASSERT_EQ(lowered.size(), 1u);
    check_phase(schedule, lowered[0]);
    const auto classes = class_of_group(schedule.phases[0].exchange()->transfers);
    std::set<std::size_t> colours;
    for (const auto& [group, colour] : classes) colours.insert(colour);
    multi_class_phases += colours.size() > 1 ? 1 : 0;
  }
  EXPECT_GT(multi_class_phases, 100u);
}

}  // namespace
}  // namespace zuv::compiler
