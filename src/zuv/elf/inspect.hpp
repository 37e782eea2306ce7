#pragma once
// Checks that bytes are a Vorrel kernel object (little-endian ELF32, machine
// 248) and summarises its sections, symbols and relocation types.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zuv::elf {

inline constexpr std::uint16_t kVorrelMachine = 248;

struct ObjectSummary {
  std::string architecture;
  std::vector<std::string> sections;
  std::vector<std::string> defined_symbols;     // sorted, repeats kept
  std::vector<std::string> undefined_symbols;   // sorted, repeats kept
  std::vector<std::uint32_t> relocation_types;  // distinct, ascending

  bool operator==(const ObjectSummary&) const = default;
};

// Throws ElfError: Link for a file that is not a little-endian ELF32 Vorrel
// object, Object for a structure the ELF reader rejects.
ObjectSummary inspect_object(std::span<const std::uint8_t> bytes);

}  // namespace zuv::elf
