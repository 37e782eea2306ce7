#pragma once
// What a compilation may use: the tile count and the two SRAM windows.
#include <cstdint>

namespace zuv::compiler {

struct CompilerOptions {
  std::uint16_t tile_count = 64;          // logical tiles 0 .. tile_count - 1
  std::uint32_t exchange_base = 0x50000;  // staging buffers of exchanges
  std::uint32_t exchange_limit = 0x58000;
  std::uint32_t data_base = 0x58000;  // home shards of tensors
  std::uint32_t data_limit = 0xE0000;

  // At least one tile, and the exchange window inside [0x50000, 0x58000) and
  // below a non-empty data window.
  bool valid() const;
};

}  // namespace zuv::compiler
