// Linking time against the number of sections: every lookup of the linker is
// indexed, so the time should grow about linearly.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "support/elf_writer.hpp"
#include "zuv/elf/linker.hpp"

namespace {

constexpr int kSectionsPerObject = 1000;

std::string function_name(int object, int section) {
  return "f_" + std::to_string(object) + "_" + std::to_string(section);
}

// Objects of up to 1000 code sections of 16 bytes each. Every section
// defines one function and holds two relocations: the address of the next
// function (in the same object, or undefined for the next object's first) and
// the word address of its own function. So one chain from f_0_0
// reaches every section.
std::vector<std::vector<std::uint8_t>> generate(int total_sections) {
  std::vector<std::vector<std::uint8_t>> objects;
  const int object_count = (total_sections + kSectionsPerObject - 1) / kSectionsPerObject;
  for (int object = 0; object < object_count; ++object) {
    const int sections = std::min(kSectionsPerObject, total_sections - object * kSectionsPerObject);
    zuv::testing::ElfWriter w;
    std::vector<std::uint32_t> texts;
    std::vector<std::uint32_t> functions;
    for (int i = 0; i < sections; ++i) {
      texts.push_back(w.add_section(zuv::testing::text_section(std::vector<std::uint8_t>(16, 0),
                                                               ".text." + std::to_string(i))));
      functions.push_back(w.add_symbol({.name = function_name(object, i),
                                        .type = 2,
                                        .shndx = static_cast<std::uint16_t>(texts.back())}));
    }
    const bool last_object = object + 1 == object_count;
    const std::uint32_t next_object_entry =
        last_object ? 0 : w.add_symbol({.name = function_name(object + 1, 0)});
    for (int i = 0; i < sections; ++i) {
      const bool last = i + 1 == sections;
      const std::uint32_t next =
          !last ? functions[i + 1] : (last_object ? functions[0] : next_object_entry);
      w.add_relocations(texts[i], {{.offset = 0, .type = 4, .symbol = next},
                                   {.offset = 4, .type = 8, .symbol = functions[i], .addend = 8}});
    }
    objects.push_back(w.build());
  }
  return objects;
}

void BM_LinkSections(benchmark::State& state) {
  const auto objects = generate(static_cast<int>(state.range(0)));
  const zuv::elf::LinkOptions options{0x4c000, "f_0_0", {}, {}};
  for (auto _ : state) {
    auto image = zuv::elf::link(objects, options);
    benchmark::DoNotOptimize(image.bytes.data());
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_LinkSections)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
