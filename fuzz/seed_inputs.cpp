/*
 * Builds the seed inputs of every fuzz target by running the project's own writers on small
 * hand-made values: packages through write_package, legacy images through ZuvimgWriter, profiles
 * and manifests through the test fixtures, and objects through ElfWriter. Helpers in the anonymous
 * namespace each build one value; the exported functions turn those values into bytes, and
 * all_seed_sets gathers them under target names, adding dictionaries for host_manifest and
 * command_line. Some values feed several seeds: host_exchange goes into the device package, the
 * imported application and the generated manifest, and the ELF list feeds three targets. Nothing
 * is cached, so each call rebuilds its seeds from scratch.
 */
#include "seed_inputs.hpp"

#include <capnp/message.h>
#include <capnp/serialize.h>

#include <cstring>
#include <sstream>

#include "command_line_files.hpp"
#include "package/profile_writers.hpp"
#include "package/sample_application.hpp"
#include "support/compressed_bytes.hpp"
#include "support/device_fixtures.hpp"
#include "support/elf_fixtures.hpp"
#include "support/elf_writer.hpp"
#include "support/zuvimg_writer.hpp"
#include "zuv/elf/elf_file.hpp"
#include "zuv/package/application.capnp.h"
#include "zuv/package/legacy_image.hpp"
#include "zuv/package/package_file.hpp"

namespace zuv::fuzz {
namespace {

using testing::ElfWriter;
using testing::ZuvimgPatch;
using testing::ZuvimgTile;
using testing::ZuvimgWriter;

// Copies each character as one byte, so the binary output of a string stream passes through
// unchanged.
Bytes bytes_of(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Truncates to 16 bits for the shndx fields; the writers here add only a handful of sections, so
// no index loses bits.
std::uint16_t index16(std::uint32_t index) { return static_cast<std::uint16_t>(index); }

Bytes package_file(const package::Application& app) {
  // Binary mode keeps the written bytes exactly as the package writer emits them.
  std::ostringstream out(std::ios::out | std::ios::binary);
  package::write_package(app, out);
  return bytes_of(out.str());
}

// ---------------------------------------------------------------- packages

// Bytes that do not compress, so the package stores them raw.
Bytes noise(std::size_t size, std::uint32_t seed) {
  // Every byte is overwritten below, so the zero fill does not matter.
  Bytes bytes(size);
  for (auto& byte : bytes) {
    // A linear congruential step that wraps modulo 2^32 through unsigned overflow; the same seed
    // always gives the same bytes, so the corpus is reproducible.
    seed = seed * 1664525u + 1013904223u;
    // Takes the top byte, because the low bits of such a generator repeat with short periods and
    // would compress.
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

// The package of `app` with blob `index` (stored compressed) as a zstd frame
// that does not declare its size, as a streaming compressor writes it.
Bytes with_unsized_frame(const package::Application& app, unsigned index) {
  const Bytes written = package_file(app);
  // FlatArrayMessageReader needs word-aligned storage, so the bytes are copied into a word array;
  // the division drops any tail shorter than one word.
  auto words = kj::heapArray<capnp::word>(written.size() / sizeof(capnp::word));
  std::memcpy(words.begin(), written.data(), words.asBytes().size());
  capnp::FlatArrayMessageReader reader(words);
  capnp::MallocMessageBuilder message;
  // The root is copied into a builder because a reader's message cannot be edited in place.
  message.setRoot(reader.getRoot<package::schema::Application>());

  // at() throws std::out_of_range when the application has no blob `index`; the plain bytes come
  // from the application itself, so the new frame holds the same content.
  const SharedBytes& plain = app.blobs.at(index).bytes;
  const Bytes frame = testing::zstd_frame_without_size({plain.data(), plain.size()});
  // Only this blob's data is replaced; every other field keeps the value the package writer gave
  // it.
  message.getRoot<package::schema::Application>().getBlobs()[index].setData(
      kj::arrayPtr(frame.data(), frame.size()));
  return bytes_of(testing::framed(message));
}

package::Application raw_blob_application() {
  package::Application app;
  // 48 bytes of noise behind a segment 64 bytes long in memory, so the last 16 bytes of the
  // segment are not taken from the blob.
  const auto blob = app.add_blob(noise(48, 7));
  app.tiles.push_back(
      {.physical_tile = 1,
       .entry_point = 0x4C000,
       .segments = {
           {.address = 0x4C000, .memory_size = 64, .blob = blob, .file_size = 48, .flags = 7}}});
  app.entry_points.push_back({"main", 1, 0});
  return app;
}

// The legacy image imported with the host manifest, as package-import-zuvimg does.
package::Application imported_application() {
  // Imported through the same import_zuvimg the legacy_image fuzz target runs, starting from that
  // target's own three-tile seed.
  const Bytes image = legacy_image();
  package::Application app = package::import_zuvimg(image);
  app.host_exchange = host_exchange();
  // One entry point per host call, in the same shape device_package uses.
  for (const auto& call : app.host_exchange.calls) {
    app.entry_points.push_back({call.name, call.command, call.phases});
  }
  return app;
}

// ------------------------------------------------------------ legacy images

ZuvimgWriter three_tile_writer() {
  ZuvimgWriter writer;
  writer.entry_point = 0x4C040;
  writer.image_template = Bytes(24);
  // The template bytes run 1, 8, 15, ..., 162, so every patched position differs from its template
  // byte.
  for (std::size_t i = 0; i < writer.image_template.size(); ++i) {
    writer.image_template[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  // Tile 0 patches offset 0 and offsets 20 to 23, ending exactly at the 24-byte template's end;
  // tile 1 has no patches; tile 2 has a one-byte patch at 5 and an empty patch at 6.
  writer.tiles = {ZuvimgTile{{ZuvimgPatch{0, {0xAA, 0xBB}}, ZuvimgPatch{20, {1, 2, 3, 4}}}},
                  ZuvimgTile{}, ZuvimgTile{{ZuvimgPatch{5, {9}}, ZuvimgPatch{6, {}}}}};
  return writer;
}

// Two tiles with equal patch lists (one stored list, one blob), the template
// taken from tile 1.
ZuvimgWriter shared_patch_writer() {
  ZuvimgWriter writer;
  writer.linked_base_address = 0x50000;
  writer.entry_point = 0x50000;
  writer.template_tile = 1;
  // Sixteen bytes of 0x5A; both tiles patch offsets 8 to 11, so their patch lists are equal.
  writer.image_template = Bytes(16, 0x5A);
  writer.tiles = {ZuvimgTile{{ZuvimgPatch{8, {1, 1, 1, 1}}}},
                  ZuvimgTile{{ZuvimgPatch{8, {1, 1, 1, 1}}}}};
  return writer;
}

// ------------------------------------------------------------------ profiles

package::ProfileReport sample_report() {
  package::ProfileReport report;
  report.clock_hz = 1'850'000'000;
  package::ProfileStep exchange{
      .local_index = 0, .phase = 0, .epoch = 1, .operation = "exchange:qkv"};
  package::ProfileStep compute{.local_index = 1,
                               .phase = 1,
                               .epoch = 0,
                               .operation = "matmul",
                               .kind = package::ProfileStepKind::Compute,
                               .kernel = "mm_f32",
                               .metadata = {{"rows", "32"}, {"cols", "64"}}};
  // Physical tile 7 appears twice, the second time with no samples.
  report.tiles = {{.physical_tile = 0, .samples = {{exchange, 0, 120}, {compute, 120, 900}}},
                  {.physical_tile = 7, .samples = {{compute, 10, 5}}},
                  {.physical_tile = 7}};
  return report;
}

package::memory_profile::MemoryProfile sample_memory_report() {
  using package::memory_profile::kLiveToEnd;
  package::memory_profile::MemoryProfile profile;
  profile.memory_base = 0x4C000;
  // The memory runs from 0x4C000 to 0xE8000, and both regions below lie inside it.
  profile.memory_size = 0x9C000;
  profile.tiles = {{.logical_tile = 0,
                    .physical_tile = 4,
                    .regions = {{0x4C000, 0x400, "code", "kernels", std::nullopt, 0, kLiveToEnd},
                                {0x50000, 0x100, "tensor", "q", 3, 1, 2}}},
                   {.logical_tile = 65535, .physical_tile = 1}};
  return profile;
}

// ----------------------------------------------------------------- objects

// The ELF32 compression header of `plain` packed with zlib or zstd.
Bytes compressed_section(std::uint32_t type, const Bytes& plain) {
  // The header records the plain size and an alignment of 4; only kElfCompressZlib selects zlib,
  // and any other type is packed with zstd.
  return testing::compressed_section_data(
      type, static_cast<std::uint32_t>(plain.size()), 4,
      type == elf::kElfCompressZlib ? testing::zlib_packed(plain) : testing::zstd_packed(plain));
}

// Text, data, NOBITS bss, a comment and an unreferenced text section, with global, weak, local and
// undefined symbols and eight text relocations at offsets 0 to 28, each inside the 32-byte text.
ElfWriter linkable_writer() {
  ElfWriter w;
  const auto text = w.add_section(testing::text_section(Bytes(32, 0)));
  const auto data = w.add_section(
      {.name = ".data", .flags = testing::kDataFlags, .addralign = 16, .data = Bytes(16, 1)});
  const auto bss = w.add_section({.name = ".bss",
                                  .type = elf::kShtNobits,
                                  .flags = testing::kDataFlags,
                                  .addralign = 8,
                                  .nobits_size = 64});
  w.add_section({.name = ".comment", .data = bytes_of("fuzz seed")});
  w.add_section(
      {.name = ".unused", .flags = testing::kTextFlags, .addralign = 4, .data = Bytes(8, 0xEE)});
  // The link target makes the first non-local definition its entry symbol; "start" is added before
  // the other global definitions.
  const auto start = w.add_symbol({.name = "start", .type = elf::kSttFunc, .shndx = index16(text)});
  const auto value =
      w.add_symbol({.name = "value", .size = 16, .type = elf::kSttObject, .shndx = index16(data)});
  const auto counter = w.add_symbol({.name = "counter",
                                     .value = 8,
                                     .binding = elf::kStbLocal,
                                     .type = elf::kSttObject,
                                     .shndx = index16(bss)});
  const auto hook = w.add_symbol({.name = "hook",
                                  .value = 16,
                                  .binding = elf::kStbWeak,
                                  .type = elf::kSttFunc,
                                  .shndx = index16(text)});
  w.add_symbol({.name = "$d", .binding = elf::kStbLocal, .shndx = index16(data)});
  // The only named undefined symbol, so the link target gives it the first external value,
  // 0x4C100.
  const auto external = w.add_symbol({.name = "external"});
  w.add_relocations(text, {{.offset = 0, .type = 4, .symbol = value},
                           {.offset = 4, .type = 3, .symbol = counter},
                           {.offset = 8, .type = 7, .symbol = start},
                           {.offset = 12, .type = 8, .symbol = value, .addend = 4},
                           {.offset = 16, .type = 9, .symbol = value},
                           {.offset = 20, .type = 6, .symbol = hook},
                           {.offset = 24, .type = 17, .symbol = external},
                           {.offset = 28, .type = 14, .symbol = value}});
  w.add_relocations(
      data, {{.offset = 0, .type = 15, .symbol = value}, {.offset = 8, .type = 5, .symbol = start}},
      false);
  return w;
}

ElfWriter elf64_writer() {
  ElfWriter w;
  w.elf64 = true;
  // One 8-byte text section with a single relocation at offset 4.
  const auto text = w.add_section(testing::text_section({1, 2, 3, 4, 5, 6, 7, 8}));
  const auto start = w.add_symbol({.name = "start", .type = elf::kSttFunc, .shndx = index16(text)});
  w.add_relocations(text, {{.offset = 4, .type = 4, .symbol = start, .addend = 2}});
  return w;
}

ElfWriter compressed_writer() {
  ElfWriter w;
  Bytes plain(40, 'A');
  // One 'B' among 40 'A's, so the section is not one repeated byte.
  plain[3] = 'B';
  const auto text = w.add_section({.name = ".text",
                                   .flags = testing::kTextFlags | elf::kShfCompressed,
                                   .addralign = 4,
                                   .data = compressed_section(elf::kElfCompressZlib, plain)});
  w.add_section({.name = ".zdata",
                 .flags = testing::kDataFlags | elf::kShfCompressed,
                 .data = compressed_section(elf::kElfCompressZstd, Bytes(48, 3))});
  w.add_symbol({.name = "start", .type = elf::kSttFunc, .shndx = index16(text)});
  return w;
}

// Section counts and the section-name table through section 0, and a symbol
// whose section comes from the extended index table.
ElfWriter extended_writer() {
  ElfWriter w;
  // Section counts and the section-name table index are stored through section 0 rather than in
  // the header.
  w.extended_numbering = true;
  const auto text = w.add_section(testing::text_section({0, 0, 0, 0}));
  const auto data = w.add_section(
      {.name = ".data", .flags = testing::kDataFlags, .addralign = 4, .data = {5, 6, 7, 8}});
  w.add_symbol({.name = "start", .type = elf::kSttFunc, .shndx = index16(text)});
  const auto far = w.add_symbol(
      {.name = "far", .type = elf::kSttObject, .shndx = elf::kShnXindex, .xindex = data});
  w.add_relocations(text, {{.offset = 0, .type = 4, .symbol = far}});
  return w;
}

// An image base 4 bytes past a multiple of 8, taken from e_entry by the
// linker target.
ElfWriter odd_base_writer() {
  // The elf64 layout written as ELF32 with a nonzero e_entry, which the link target takes as the
  // image base: 0x4C004 mod 8 is 4.
  ElfWriter w = elf64_writer();
  w.elf64 = false;
  w.entry = 0x4C004;
  return w;
}

std::vector<Seed> elf_seeds() {
  // Built once here and handed unchanged to the elf_reader, object_inspect and link sets.
  return {{"kernel_object", testing::kernel_object()}, {"linkable", linkable_writer().build()},
          {"elf64", elf64_writer().build()},           {"compressed", compressed_writer().build()},
          {"extended", extended_writer().build()},     {"odd_base", odd_base_writer().build()},
          {"bootloader", testing::bootloader_elf(64)}};
}

std::string hand_written_manifest() {
  // Exercises CRLF line endings, whole-line and trailing comments, a tab separator, a "+" size,
  // repeated startup-mark, attach and call lines, and a last line with no newline.
  return "# written by hand\r\n"
         "ZUV-HOST-EXCHANGE 1   # header\r\n"
         "\r\n"
         "page 0 4096\n"
         "page\t1 +8192\n"
         "attach 1\n"
         "attach 0\n"
         "command 0 64\n"
         "startup-mark 5\n"
         "startup-mark 9\n"
         "call run 1 2\n"
         "input run 1 0 0 16\n"
         "output run 1 16 0 16\n"
         "call run 2 1\n"
         "call idle 3 1";
}

}  // namespace

package::HostExchange host_exchange() {
  package::HostExchange host;
  host.startup_mark = 5;
  host.command_page = 0;
  host.command_offset = 0;
  // Two pages of 4096 bytes, attached in order 0 then 1.
  host.pages = {{0, 4096}, {1, 4096}};
  host.attach_order = {0, 1};
  host.calls = {package::HostCall{"scale", 0x10, 2, {{1, 0, 0, 32}}, {{1, 64, 0, 32}}},
                package::HostCall{"count", 0x20, 1, {}, {{0, 16, 0, 16}}},
                package::HostCall{"ping", 0x30, 1, {}, {}}};
  return host;
}

Bytes device_package() {
  package::Application app = testing::loader_application(
      {.tiles = 64, .image_bytes = 64, .zero_bytes = 16, .distinct_images = false});
  app.entry_points = {{"main", 7, kDeviceExternalSyncs}};
  app.host_exchange = host_exchange();
  for (const auto& call : app.host_exchange.calls) {
    app.entry_points.push_back({call.name, call.command, call.phases});
  }
  app.outputs.push_back(
      {"result", "u32", {3}, {{5, 0x50000, 0, 4}, {9, 0x50004, 4, 4}, {63, 0x50008, 8, 4}}});
  app.outputs.push_back({"completion", "u32", {1}, {{0, kCompletionAddress, 0, 4}}});
  return package_file(app);
}

Bytes sample_package() { return package_file(package::testing::sample_application()); }

Bytes legacy_image() { return three_tile_writer().build(); }

std::string host_manifest() { return testing::host_manifest_text(host_exchange()); }

Bytes profile() { return bytes_of(testing::profile_file(sample_report())); }

Bytes memory_profile() { return bytes_of(testing::memory_profile_file(sample_memory_report())); }

Bytes linkable_object() { return linkable_writer().build(); }

std::vector<SeedSet> all_seed_sets() {
  const std::vector<Seed> elf = elf_seeds();
  package::ProfileReport empty_report;
  // A report with a clock rate but no tiles.
  empty_report.clock_hz = 1000;
  return {
      {"package_file",
       {{"device", device_package()},
        {"sample", sample_package()},
        {"unsized_frame", with_unsized_frame(package::testing::sample_application(), 1)},
        {"raw_blob", package_file(raw_blob_application())},
        {"imported", package_file(imported_application())}}},
      {"profile",
       {{"sample_v2", profile()},
        {"sample_v1", bytes_of(testing::profile_file(sample_report(), 1))},
        {"empty", bytes_of(testing::profile_file(empty_report))}}},
      {"memory_profile", {{"sample", memory_profile()}}},
      {"legacy_image",
       {{"three_tiles", legacy_image()}, {"shared_patches", shared_patch_writer().build()}}},
      {"host_manifest",
       {{"generated", bytes_of(host_manifest())},
        {"hand_written", bytes_of(hand_written_manifest())}},
       {"ZUV-HOST-EXCHANGE", "startup-mark", "attach", "page", "command", "call", "input", "output",
        "#", "\r\n", "+", "18446744073709551615", "4294967296"}},
      {"elf_reader", elf},
      {"object_inspect", elf},
      {"link", elf},
      {"config_image",
       {{"empty", testing::configuration_image()},
        {"handshake", testing::configuration_image({{0x302C, 5}, {0x2000, 7}, {0x3030, 1}})},
        {"registers",
         testing::configuration_image({{0x5404, 1}, {0x1B804, 2}, {0x30040, 3}, {0x7FFFC, 4}})}}},
      {"command_line", command_line_seeds(), command_line_dictionary()},
  };
}

}  // namespace zuv::fuzz
