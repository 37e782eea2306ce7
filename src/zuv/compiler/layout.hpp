#pragma once
// Placement of one tensor over tiles, and the per-tile figures derived from it.
#include <cstdint>

#include "zuv/compiler/graph.hpp"
#include "zuv/compiler/schedule.hpp"

namespace zuv::compiler {

// One tile per started KiB, from tile 0, at most tile_count tiles.
Layout choose_layout(const Tensor& tensor, std::uint16_t tile_count);

// Bytes of one shard: the tensor's bytes divided over its tiles, rounded up.
std::uint64_t local_bytes(const Tensor& tensor, const Layout& layout);

// Kernel worker threads for producing the tensor.
std::uint8_t worker_count(const Tensor& tensor);

}  // namespace zuv::compiler
