/*
 * Validates CompilerOptions; the defaults pass, because exchange_limit may equal data_base.
 */
#include "zuv/compiler/options.hpp"

namespace zuv::compiler {

bool CompilerOptions::valid() const {
  return tile_count != 0 && exchange_base >= 0x50000 && exchange_limit <= 0x58000 &&
         exchange_base < exchange_limit && exchange_limit <= data_base && data_base < data_limit;
}

}  // namespace zuv::compiler
