#pragma once
// The compile result: tensor layouts, the phase schedule and the SRAM plan.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "zuv/compiler/allocation.hpp"
#include "zuv/compiler/graph.hpp"

namespace zuv::exchange {
class Topology;
}

namespace zuv::compiler {

struct LoweredExchangePhase;

// How a tensor's bytes are split over its tiles (every kind cuts equal shards).
enum class Sharding { Replicated, Rows, Columns, Heads };

struct Layout {
  TensorId tensor;
  std::vector<std::uint16_t> tiles;  // 0, 1, ..., n - 1
  Sharding sharding = Sharding::Replicated;
  std::uint32_t alignment = 16;

  bool operator==(const Layout&) const = default;
};

// One inter-tile copy of one shard.
struct Transfer {
  std::uint16_t source_tile = 0;
  std::uint16_t destination_tile = 0;
  TensorId tensor;
  std::uint32_t bytes = 0;

  bool operator==(const Transfer&) const = default;
};

struct SpecializationKey {
  std::string operation;
  Shape shape;
  std::uint8_t worker_count = 1;
  std::string role;  // "body" or "tail"
  std::uint32_t alignment = 16;

  bool operator==(const SpecializationKey&) const = default;
};

struct KernelCommand {
  std::uint16_t tile = 0;
  TensorId output;
  std::vector<TensorId> inputs;
  std::vector<std::uint32_t> arguments;
  SpecializationKey specialization;
  std::map<std::string, std::string> metadata;

  bool operator==(const KernelCommand&) const = default;
};

struct Phase {
  struct Exchange {
    std::vector<Transfer> transfers;
    bool operator==(const Exchange&) const = default;
  };
  struct Compute {
    OpId op;
    std::vector<KernelCommand> commands;
    bool operator==(const Compute&) const = default;
  };

  // The formatter cannot lay out requires-clauses yet.
  // clang-format off
  template <typename T>
    requires std::is_same_v<T, Exchange> || std::is_same_v<T, Compute>
  Phase(T phase) : value(std::move(phase)) {}
  // clang-format on

  const Exchange* exchange() const { return std::get_if<Exchange>(&value); }
  const Compute* compute() const { return std::get_if<Compute>(&value); }

  std::variant<Exchange, Compute> value;
  bool operator==(const Phase&) const = default;
};

struct Schedule {
  std::vector<Layout> layouts;  // layout i belongs to tensor i
  std::vector<Phase> phases;
  std::vector<Allocation> allocations;  // home regions, then staging regions
  std::uint16_t tile_count = 0;
  std::map<std::uint16_t, std::uint32_t> peak_sram;  // tiles holding allocations only

  // Every exchange phase as per-tile exchange programs for the topology, in
  // phase order (see lowering.hpp). Throws CompileError.
  std::vector<LoweredExchangePhase> lower_exchanges(const exchange::Topology& topology) const;
};

}  // namespace zuv::compiler
