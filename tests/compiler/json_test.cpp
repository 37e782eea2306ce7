/*
 * Pins the JSON written for schedule records and for whole compiled schedules: keys sorted, ids as
 * bare integers, variants as tagged objects or plain strings, and integers only.
 */
#include "zuv/compiler/json.hpp"

#include <gtest/gtest.h>

#include "zuv/compiler/compile.hpp"
#include "zuv/compiler/encoder.hpp"

namespace zuv::compiler {
namespace {

using nlohmann::json;

TEST(ScheduleJson, WritesRecordsWithSortedKeysAndBareIds) {
  EXPECT_EQ(json(Transfer{1, 2, TensorId{3}, 1024}).dump(),
            R"({"bytes":1024,"destination_tile":2,"source_tile":1,"tensor":3})");
  // 0x50000 is written as 327680. A variant with a payload becomes an object keyed by its name,
  // while the payload-free Home kind is just a string.
  EXPECT_EQ(json(Allocation{TensorId{4}, 5, 0x50000, 16, 7, 8, AllocationKind::exchange_staging(7)})
                .dump(),
            R"({"address":327680,"kind":{"ExchangeStaging":{"phase":7}},"live_from":7,)"
            R"("live_until":8,"size":16,"tensor":4,"tile":5})");
  EXPECT_EQ(json(AllocationKind::home()).dump(), R"("Home")");
  EXPECT_EQ(json(Layout{TensorId{0}, {0, 1}, Sharding::Columns, 16}).dump(),
            R"({"alignment":16,"sharding":"Columns","tensor":0,"tiles":[0,1]})");
  // The metadata map and argument list are empty, and specialization nests as an object whose own
  // keys are sorted too.
  KernelCommand command{2, TensorId{9}, {TensorId{1}}, {}, {"gelu", {32, 64}, 6, "tail", 16}, {}};
  EXPECT_EQ(json(command).dump(),
            R"({"arguments":[],"inputs":[1],"metadata":{},"output":9,"specialization":)"
            R"({"alignment":16,"operation":"gelu","role":"tail","shape":[32,64],"worker_count":6},)"
            R"("tile":2})");
  EXPECT_EQ(
      json(Phase(Phase::Exchange{{Transfer{0, 1, TensorId{2}, 4}}})).dump(),
      R"({"Exchange":{"transfers":[{"bytes":4,"destination_tile":1,"source_tile":0,"tensor":2}]}})");
  EXPECT_EQ(json(Phase(Phase::Compute{OpId{3}, {}})).dump(),
            R"({"Compute":{"commands":[],"op":3}})");
}

TEST(ScheduleJson, EncoderOnSixtyFourTilesSortsTileKeysAsText) {
  json document = compile(encoder_graph(EncoderConfig{}), CompilerOptions{});
  std::vector<std::string> keys;
  // peak_sram is keyed by tile number as text, so keys sort as strings: "10" precedes "2" and "63"
  // precedes "7".
  for (const auto& [key, value] : document["peak_sram"].items()) keys.push_back(key);
  ASSERT_EQ(keys.size(), 64u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 5),
            (std::vector<std::string>{"0", "1", "10", "11", "12"}));
  EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
            (std::vector<std::string>{"63", "7", "8", "9"}));
  EXPECT_EQ(document["peak_sram"]["0"], 41984);
  EXPECT_EQ(document["tile_count"], 64);
  // With the default 64 tiles, phase 7 is an exchange.
  EXPECT_TRUE(document["phases"][7].contains("Exchange"));
  EXPECT_EQ(document.dump().find('.'), std::string::npos);  // integers only
}

TEST(ScheduleJson, OneTileScheduleHasNoExchangePhase) {
  CompilerOptions options;
  options.tile_count = 1;
  json document = compile(encoder_graph(EncoderConfig{}), options);
  // One tile needs no exchanges, which leaves one Compute phase for each of the encoder's 15 ops.
  ASSERT_EQ(document["phases"].size(), 15u);
  for (const auto& phase : document["phases"]) EXPECT_TRUE(phase.contains("Compute"));
}

}  // namespace
}  // namespace zuv::compiler
