/*
 * Serializes test tile images. build writes the header, zeroed tile records, the template, and
 * then each distinct encoded patch list. It then fills each record with its list's offset and size
 * and the CRC of tile_image. Overrides replace only the values written to the header or records,
 * not the stored data. host_manifest_text writes an exchange as manifest directives.
 */
#include "support/zuvimg_writer.hpp"

#include <string>
#include <unordered_map>

#include "support/little_endian.hpp"
#include "zuv/package/crc32.hpp"

namespace zuv::testing {

// Each patch is a u32 offset, a u32 length and its bytes, so 3 bytes at offset 16 take 11 bytes.
// An empty list encodes as nothing.
std::vector<std::uint8_t> encode_patches(const std::vector<ZuvimgPatch>& patches) {
  std::vector<std::uint8_t> list;
  for (const ZuvimgPatch& patch : patches) {
    append_u32(list, patch.offset);
    append_u32(list, static_cast<std::uint32_t>(patch.data.size()));
    list.insert(list.end(), patch.data.begin(), patch.data.end());
  }
  return list;
}

std::vector<std::uint8_t> ZuvimgWriter::tile_image(std::size_t tile) const {
  std::vector<std::uint8_t> image = image_template;
  // Patches apply in order, so a later patch overwrites an earlier one where they overlap.
  // tiles.at throws for an index out of range.
  for (const ZuvimgPatch& patch : tiles.at(tile).patches) {
    if (patch.offset + patch.data.size() > image.size()) continue;  // a broken patch
    std::copy(patch.data.begin(), patch.data.end(), image.begin() + patch.offset);
  }
  return image;
}

std::vector<std::uint8_t> ZuvimgWriter::build() const {
  // Eight bytes of magic plus eight u32 fields make the 40-byte header.
  std::vector<std::uint8_t> bytes = {'Z', 'U', 'V', 'I', 'M', 'G', '1', 0};
  append_u32(bytes, version);
  append_u32(bytes, tile_count_override.value_or(static_cast<std::uint32_t>(tiles.size())));
  append_u32(bytes, linked_base_address);
  append_u32(bytes,
             image_size_override.value_or(static_cast<std::uint32_t>(image_template.size())));
  append_u32(bytes, entry_point);
  append_u32(bytes, template_crc_override.value_or(package::crc32(image_template)));
  append_u32(bytes, template_tile);
  append_u32(bytes, reserved);

  const std::size_t records = bytes.size();
  // Records are reserved zero-filled, 16 bytes per tile, and the loop below fills them once the
  // list offsets are known.
  bytes.resize(records + 16 * tiles.size());
  bytes.insert(bytes.end(), image_template.begin(), image_template.end());

  std::unordered_map<std::string, std::size_t> stored;  // encoded list -> its offset
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const ZuvimgTile& tile = tiles[t];
    std::vector<std::uint8_t> list = encode_patches(tile.patches);
    // A list equal to one stored earlier keeps that offset and is not written again. The first
    // empty list is recorded at the current end with no bytes.
    auto [where, added] = stored.emplace(std::string(list.begin(), list.end()), bytes.size());
    if (added) bytes.insert(bytes.end(), list.begin(), list.end());
    const std::uint64_t offset = tile.patch_offset_override.value_or(where->second);
    const std::size_t record = records + 16 * t;
    put_u32(bytes, record, static_cast<std::uint32_t>(offset));
    // The 64-bit offset goes out as its low half, then its high half.
    put_u32(bytes, record + 4, static_cast<std::uint32_t>(offset >> 32));
    put_u32(bytes, record + 8,
            tile.patch_size_override.value_or(static_cast<std::uint32_t>(list.size())));
    // The CRC covers the patched image, computed afresh for each tile.
    put_u32(bytes, record + 12, tile.crc_override.value_or(package::crc32(tile_image(t))));
  }
  return bytes;
}

std::string host_manifest_text(const package::HostExchange& exchange) {
  std::string text = "# generated host manifest\nZUV-HOST-EXCHANGE 1\n\n";
  text += "startup-mark " + std::to_string(exchange.startup_mark) + "\n";
  for (const package::HostPage& page : exchange.pages) {
    text += "page " + std::to_string(page.index) + " " + std::to_string(page.size) + "\n";
  }
  for (std::uint32_t page : exchange.attach_order) text += "attach " + std::to_string(page) + "\n";
  text += "command " + std::to_string(exchange.command_page) + " " +
          std::to_string(exchange.command_offset) + "\n";
  // Each call opens with a blank line, then its input slices, then its output slices.
  for (const package::HostCall& call : exchange.calls) {
    text += "\ncall " + call.name + " " + std::to_string(call.command) + " " +
            std::to_string(call.phases) + "\n";
    const auto slice_line = [&](const char* kind, const package::HostSlice& slice) {
      text += std::string(kind) + " " + call.name + " " + std::to_string(slice.page) + " " +
              std::to_string(slice.page_offset) + " " + std::to_string(slice.file_offset) + " " +
              std::to_string(slice.size) + "\n";
    };
    for (const package::HostSlice& slice : call.inputs) slice_line("input", slice);
    for (const package::HostSlice& slice : call.outputs) slice_line("output", slice);
  }
  return text;
}

}  // namespace zuv::testing
