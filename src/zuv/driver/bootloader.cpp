#include "zuv/driver/bootloader.hpp"

#include <exception>
#include <optional>

#include "zuv/driver/error.hpp"
#include "zuv/elf/elf_file.hpp"

namespace zuv::driver::bootloader {
namespace {

elf::ElfFile parse(std::span<const std::uint8_t> elf_file) {
  try {
    return elf::ElfFile::parse(elf_file);
  } catch (const elf::ElfReadError& error) {
    std::throw_with_nested(DriverError::wrap_elf(error));
  }
}

}  // namespace

std::vector<std::uint8_t> from_elf(std::span<const std::uint8_t> elf_file) {
  const elf::ElfFile file = parse(elf_file);

  std::optional<std::vector<std::uint8_t>> kept;
  const auto& segments = file.segments();
  for (std::size_t index = 0; index < segments.size(); ++index) {
    const elf::ProgramHeader& segment = segments[index];
    // Other load segments (and an empty one at the bootloader address) are
    // not the bootloader's business.
    if (segment.type != elf::kPtLoad || segment.vaddr != kAddress || segment.memsz == 0) continue;
    if (kept) throw DriverError::invalid("multiple bootloader load segments");
    try {
      const auto bytes = file.segment_data(index);
      kept.emplace(bytes.begin(), bytes.end());
    } catch (const elf::ElfReadError& error) {
      std::throw_with_nested(DriverError::wrap_elf(error));
    }
  }

  if (!kept) throw DriverError::invalid("missing bootloader segment");
  if (kept->size() > kMaxBytes) throw DriverError::invalid("bootloader exceeds descriptor area");
  // Without a single word there is nothing to install and no last word for
  // the autoloader to point at.
  if (kept->empty()) throw DriverError::invalid("empty bootloader segment");
  kept->resize((kept->size() + kGranule - 1) / kGranule * kGranule, 0);
  return std::move(*kept);
}

}  // namespace zuv::driver::bootloader
