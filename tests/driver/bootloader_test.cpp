// The secondary bootloader taken from its ELF file, and the frames tile
// images travel in.
#include "zuv/driver/bootloader.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/device_fixtures.hpp"
#include "support/elf_writer.hpp"
#include "support/little_endian.hpp"
#include "support/sim_card_test.hpp"
#include "zuv/driver/loader.hpp"
#include "zuv/driver/loader_frame.hpp"

namespace zuv::simcard {
namespace {

using testing::ElfWriter;
using testing::ElfWriterSegment;

// Builds an ELF image of file type 2, an executable in the ELF standard, holding the given
// segments in order.
std::vector<std::uint8_t> elf_with(std::vector<ElfWriterSegment> segments) {
  ElfWriter writer;
  writer.file_type = 2;
  for (auto& segment : segments) writer.add_segment(std::move(segment));
  return writer.build();
}

// A segment at address with bytes file bytes of 0xAB. memsz defaults to 0, and the type stays the
// writer's default, which from_elf accepts as loadable.
ElfWriterSegment segment_at(std::uint64_t address, std::size_t bytes, std::uint64_t memsz = 0) {
  return {.vaddr = address, .memsz = memsz, .data = std::vector<std::uint8_t>(bytes, 0xAB)};
}

// 3000 bytes round up to 3072, 4 bytes to a whole 1024, and 4096 is kept. Read little-endian, the
// first word puts 0x00 in byte 0 and 0xB0 in byte 3.
TEST(Bootloader, IsZeroExtendedToWholeKib) {
  const auto three_kib = driver::bootloader::from_elf(testing::bootloader_elf(3000));
  ASSERT_EQ(three_kib.size(), 3072u);
  EXPECT_EQ(three_kib[0], 0x00);  // word 0 is 0xB0070000
  EXPECT_EQ(three_kib[3], 0xB0);
  EXPECT_TRUE(std::all_of(three_kib.begin() + 3000, three_kib.end(),
                          [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(driver::bootloader::from_elf(testing::bootloader_elf(4096)).size(), 4096u);
  EXPECT_EQ(driver::bootloader::from_elf(testing::bootloader_elf(4)).size(), 1024u);
}

TEST(Bootloader, TakesOnlyTheNonEmptyLoadSegmentAtTheBootloaderAddress) {
  // Other addresses, an empty segment at 0x4C000 and non-load entries are
  // passed over; the file bytes count, not the memory size.
  ElfWriterSegment note = segment_at(0x4C000, 64);
  // Type 4 marks a note entry in the ELF standard, not a load segment.
  note.type = 4;
  const auto file = elf_with({segment_at(0x50000, 5000), segment_at(0x4C000, 0, 0), note,
                              segment_at(0x4C000, 2000, 8192)});
  const auto bootloader = driver::bootloader::from_elf(file);
  // 2000 file bytes pad to 2048; the 8192-byte memory size plays no part, and the 0xAB payload
  // stops at byte 1999.
  EXPECT_EQ(bootloader.size(), 2048u);
  EXPECT_EQ(bootloader[1999], 0xAB);
  EXPECT_EQ(bootloader[2000], 0);
}

// 4097 bytes pass the 4096-byte limit, two segments at 0x4C000 clash, and 0x4C004 is not the
// bootloader address. A segment with no bytes and no memory size counts as missing, while one with
// a 4096-byte memory size but no file bytes is reported as empty.
TEST(Bootloader, RejectsFilesWithoutExactlyOneUsableSegment) {
  const struct {
    std::vector<std::uint8_t> file;
    std::string message;
  } cases[] = {
      {elf_with({segment_at(0x4C000, 4097)}),
       "invalid device data: bootloader exceeds descriptor area"},
      {elf_with({segment_at(0x4C000, 100), segment_at(0x4C000, 100)}),
       "invalid device data: multiple bootloader load segments"},
      {elf_with({segment_at(0x4C004, 100), segment_at(0x60000, 100)}),
       "invalid device data: missing bootloader segment"},
      {elf_with({segment_at(0x4C000, 0, 0)}), "invalid device data: missing bootloader segment"},
      {elf_with({segment_at(0x4C000, 0, 4096)}), "invalid device data: empty bootloader segment"},
  };
  for (const auto& c : cases) {
    // Every case here is the Invalid kind, unlike the Elf kind the unparsable file below gets.
    const auto error = driver_error_of([&] { driver::bootloader::from_elf(c.file); });
    EXPECT_EQ(error.message(), c.message);
    EXPECT_EQ(error.kind(), driver::DriverError::Kind::Invalid);
  }
}

TEST(Bootloader, AnUnreadableFileIsAnElfErrorWithTheReaderAsItsCause) {
  const std::vector<std::uint8_t> not_elf{'n', 'o', 't', ' ', 'E', 'L', 'F'};
  try {
    driver::bootloader::from_elf(not_elf);
    FAIL() << "accepted a file that is not ELF";
  } catch (const driver::DriverError& error) {
    EXPECT_EQ(error.kind(), driver::DriverError::Kind::Elf);
    EXPECT_THAT(error.message(), ::testing::StartsWith("ELF error: "));
    // The chain holds the DriverError with the reader's error nested as its cause.
    EXPECT_EQ(error_chain(std::current_exception()).size(), 2u);
  }
}

class LoaderCreation : public OpenDeviceTest {};

TEST_F(LoaderCreation, ReadsNoRegister) {
  // Building a Loader parses and pads the bootloader; the empty trace shows it touches no
  // register.
  const driver::Loader loader(device(), testing::bootloader_elf(3000));
  EXPECT_EQ(loader.bootloader().size(), 3072u);
  EXPECT_THAT(card.trace(), ::testing::IsEmpty());
}

// Assembles a little-endian word from four bytes, the highest at at + 3.
std::uint32_t u32(const std::vector<std::byte>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | std::to_integer<std::uint32_t>(bytes[at + i]);
  return value;
}

// Each 1024-byte frame is a 16-byte header, 992 payload bytes and 16 bytes of 0xFF. The header
// holds the frame index, the tile, the last-frame flag 0x08000000 and a zero word. 992 bytes fit
// one frame, while 993 need two.
TEST(FrameTile, OneFramePerNineHundredNinetyTwoBytes) {
  std::vector<std::uint8_t> image(993);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);

  const auto one = driver::frame_tile(9, std::span(image).first(992));
  ASSERT_EQ(one.size(), 1024u);
  EXPECT_EQ(u32(one, 0), 0u);
  EXPECT_EQ(u32(one, 4), 9u);
  EXPECT_EQ(u32(one, 8), 0x08000000u);

  const auto two = driver::frame_tile(1471, image);
  ASSERT_EQ(two.size(), 2048u);
  // Only the last frame carries the flag.
  EXPECT_EQ(u32(two, 8), 0u);
  EXPECT_EQ(u32(two, 1024), 1u);
  EXPECT_EQ(u32(two, 1024 + 4), 1471u);
  EXPECT_EQ(u32(two, 1024 + 8), 0x08000000u);
  EXPECT_EQ(two[1024 + 16], std::byte{image[992]});
  for (std::size_t frame = 0; frame < 2; ++frame) {
    const std::size_t base = 1024 * frame;
    EXPECT_EQ(u32(two, base + 12), 0u);
    for (std::size_t i = 1008; i < 1024; ++i) EXPECT_EQ(two[base + i], std::byte{0xFF});
  }
  for (std::size_t i = 0; i < 992; ++i) EXPECT_EQ(two[16 + i], std::byte{image[i]});
  // The second frame holds one image byte followed by zero padding.
  for (std::size_t i = 1; i < 992; ++i) EXPECT_EQ(two[1024 + 16 + i], std::byte{0}) << i;
}

// The frames of an image, written out field by field.
std::vector<std::byte> frames_by_hand(std::uint32_t tile, const std::vector<std::uint8_t>& image) {
  std::vector<std::byte> frames;
  // Rounds up, so 993 bytes give (993 + 991) / 992 = 2 frames.
  const std::size_t count = (image.size() + 991) / 992;
  for (std::size_t k = 0; k < count; ++k) {
    testing::append_u32(frames, static_cast<std::uint32_t>(k));
    testing::append_u32(frames, tile);
    testing::append_u32(frames, k + 1 == count ? 0x08000000u : 0u);
    testing::append_u32(frames, 0);
    for (std::size_t i = 992 * k; i < 992 * (k + 1); ++i) {
      frames.push_back(std::byte{i < image.size() ? image[i] : std::uint8_t{0}});
    }
    frames.insert(frames.end(), 16, std::byte{0xFF});
  }
  return frames;
}

TEST(FrameTile, PiecesFrameAsTheImageTheyMakeUp) {
  // Pieces that cross frame boundaries, touch, leave gaps and stop short of
  // the end, framed straight and framed from the assembled image; small
  // images and large ones (whose frames are stored around the cache), where
  // one piece also covers many whole frames.
  std::vector<std::uint8_t> source(300000);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 13 + 5);
  struct Case {
    std::size_t length;
    std::vector<package::ImagePiece> pieces;
  };
  const std::vector<Case> cases{
      {4000,
       {{10, std::span(source).subspan(0, 1500)},
        {1510, std::span(source).subspan(2000, 100)},
        {2500, std::span(source).subspan(100, 990)}}},
      {300000,
       {{10, std::span(source).subspan(0, 1500)},
        {1510, std::span(source).subspan(2000, 100)},
        {2500, std::span(source).subspan(100, 250000)},
        {252500, std::span(source).subspan(7, 992 * 3)},
        {290000, std::span(source).subspan(5000, 9000)}}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> image(c.length);
    for (const auto& piece : c.pieces) {
      // Gaps between pieces stay zero in the assembled image.
      std::copy(piece.bytes.begin(), piece.bytes.end(), image.begin() + piece.offset);
    }
    const std::vector<std::byte> expected = frames_by_hand(5, image);

    // Prefilled with 0xAA so any byte write_frames leaves unwritten, such as in a gap, differs
    // from the zeros of the hand-built frames.
    std::vector<std::byte> framed(driver::frame_count(c.length) * driver::kFrameSize,
                                  std::byte{0xAA});
    driver::write_frames(5, c.length, c.pieces, framed);
    EXPECT_EQ(framed, expected) << c.length;
    // Framing the assembled image must give the same bytes as framing the pieces.
    EXPECT_EQ(driver::frame_tile(5, image), expected) << c.length;
  }
}

TEST(FrameTile, RefusesAnEmptyImage) {
  EXPECT_EQ(driver_error_of([] { driver::frame_tile(0, {}); }).message(),
            "invalid device data: cannot frame empty tile image");
}

}  // namespace
}  // namespace zuv::simcard
