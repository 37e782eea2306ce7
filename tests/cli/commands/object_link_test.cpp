/*
 * Tests the object-link command end to end. A Fixture writes three objects into a scratch
 * directory: a main object with two 4-byte relocations against "foo" and "buffer", a data object
 * defining "buffer", and an ELF64 object whose text refers to a 16 GiB .bss. Tests link them with
 * options placed before, between and after the objects. They check the result line, the exact
 * image bytes, the error reports and that no image file exists after a failure.
 */
#include <gtest/gtest.h>

#include "support/elf_writer.hpp"
#include "support/run_cli.hpp"
#include "support/scratch_dir.hpp"

namespace zuv::cli {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// "start" (.text, 8 bytes) stores the addresses of "foo" (external) and of
// "buffer" (.data of another object, 4 bytes, alignment 16).
struct Fixture {
  // Declared first so it outlives the paths below and removes their files last.
  testing::ScratchDir scratch;
  fs::path main_object;
  fs::path data_object;
  fs::path huge_bss_object;  // "start" in .text, then 16 GiB of .bss it refers to

  Fixture() {
    testing::ElfWriter main;
    // The eight 0xCC bytes are placeholders, fully overwritten by the relocations at offsets 0 and
    // 4.
    const auto text = main.add_section(testing::text_section(Bytes(8, 0xCC)));
    main.add_symbol({.name = "start", .type = 2, .shndx = static_cast<std::uint16_t>(text)});
    // A symbol with no section index is undefined here, so it must come from another object or
    // from --symbol.
    const auto foo = main.add_symbol({.name = "foo"});
    const auto buffer = main.add_symbol({.name = "buffer"});
    main.add_relocations(text, {{.offset = 0, .type = 4, .symbol = foo},
                                {.offset = 4, .type = 4, .symbol = buffer}});
    main_object = scratch.write("main.o", main.build());

    testing::ElfWriter data;
    const auto section = data.add_section(
        {.name = ".data", .flags = testing::kDataFlags, .addralign = 16, .data = {1, 2, 3, 4}});
    data.add_symbol({.name = "buffer", .type = 1, .shndx = static_cast<std::uint16_t>(section)});
    data_object = scratch.write("data.o", data.build());

    testing::ElfWriter huge;
    huge.elf64 = true;
    const auto code = huge.add_section(testing::text_section(Bytes(4, 0)));
    // std::uint64_t{16} << 30 is 17179869184 bytes, which takes no file space as nobits but cannot
    // fit a 32-bit image.
    const auto bss = huge.add_section({.name = ".bss",
                                       .type = 8,
                                       .flags = testing::kDataFlags,
                                       .nobits_size = std::uint64_t{16} << 30});
    huge.add_symbol({.name = "start", .type = 2, .shndx = static_cast<std::uint16_t>(code)});
    const auto zeros =
        huge.add_symbol({.name = "zeros", .type = 1, .shndx = static_cast<std::uint16_t>(bss)});
    huge.add_relocations(code, {{.offset = 0, .type = 4, .symbol = zeros}});
    huge_bss_object = scratch.write("huge.o", huge.build());
  }
};

TEST(ObjectLinkTest, WritesTheImageAtTheGivenBase) {
  // At base 0x4c000, foo = 0x11223344 gives 44 33 22 11. buffer is aligned to 16, so it lands
  // after the 8 text bytes at 0x4c010, giving 10 C0 04 00. Eight zero bytes of padding follow,
  // then the data 1 2 3 4, for 20 bytes in total.
  const Bytes at_default{0x44, 0x33, 0x22, 0x11, 0x10, 0xC0, 0x04, 0x00, 0, 0,
                         0,    0,    0,    0,    0,    0,    1,    2,    3, 4};
  // At base 0x10004 the text ends at 0x1000b and the next multiple of 16 is 0x10010, giving 10 00
  // 01 00. That leaves only 4 bytes of padding, for 16 bytes in total.
  const Bytes at_10004{0x44, 0x33, 0x22, 0x11, 0x10, 0x00, 0x01, 0x00, 0, 0, 0, 0, 1, 2, 3, 4};
  struct Case {
    std::vector<std::string> options;
    std::string line;
    Bytes image;
  };
  for (const auto& c : {
           Case{{}, "base=0x4c000 entry=0x4c000 bytes=20 symbols=3", at_default},
           Case{{"--base", "311296"}, "base=0x4c000 entry=0x4c000 bytes=20 symbols=3", at_default},
           Case{{"--base", "0x10004"}, "base=0x10004 entry=0x10004 bytes=16 symbols=3", at_10004},
       }) {
    // A fresh Fixture per case gives each case its own scratch directory and image file.
    Fixture fixture;
    const auto image = (fixture.scratch / "image.bin").string();
    // Options stand before, between and after the objects; the last "foo" wins.
    std::vector<std::string> args{"object-link",
                                  "--symbol",
                                  "foo=1",
                                  fixture.main_object.string(),
                                  "-o",
                                  image,
                                  fixture.data_object.string(),
                                  "--entry",
                                  "start",
                                  "--symbol",
                                  "foo=0x11223344"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = testing::run_cli(args);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(testing::result_lines(result.out), std::vector<std::string>{c.line});
    // The result line must be followed directly by the completion log line.
    EXPECT_TRUE(result.out.ends_with(c.line + "\n" +
                                     testing::info_line("object-link", "command completed")));
    EXPECT_EQ(testing::read_bytes(image), c.image);
  }
}

TEST(ObjectLinkTest, FailureReportsAndWritesNoFile) {
  Fixture fixture;
  const auto image = (fixture.scratch / "image.bin").string();
  const auto missing = (fixture.scratch / "missing.o").string();
  const auto main_object = fixture.main_object.string();
  struct Case {
    std::vector<std::string> args;
    std::string report;
  };
  for (const auto& c : {
           // Without --symbol, the external foo stays undefined.
           Case{{main_object, fixture.data_object.string(), "-o", image},
                "Error: link error: undefined symbol foo\n"},
           // An image that would end beyond the tile address space is never written.
           Case{{fixture.huge_bss_object.string(), "-o", image},
                "Error: link error: image address overflow\n"},
           Case{{main_object, missing, "-o", image, "--symbol", "foo=1"},
                "Error: read " + missing + "\n\nCaused by:\n    No such file or directory\n"},
           // The image file's own errors carry no context.
           Case{{main_object, fixture.data_object.string(), "-o",
                 (fixture.scratch / "no-dir" / "image.bin").string(), "--symbol", "foo=1"},
                "Error: No such file or directory\n"},
       }) {
    // Every case names the same entry, so only the listed arguments vary.
    std::vector<std::string> args{"object-link", "--entry", "start"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto result = testing::run_cli(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.report);
    EXPECT_EQ(testing::result_lines(result.out), std::vector<std::string>{});
    // The image path sits in the fixture's scratch directory, and it must not exist after a
    // failure.
    EXPECT_FALSE(fs::exists(image));
  }
}

// Malformed option values are usage errors with status 2. The report starts with lowercase "error:
// ", names the value and the option, and leaves stdout empty.
TEST(ObjectLinkTest, RejectsBadValuesAsUsageErrors) {
  Fixture fixture;
  const auto image = (fixture.scratch / "image.bin").string();
  struct Case {
    std::vector<std::string> options;
    std::string reason;
  };
  for (const auto& c : {
           Case{{"--symbol", "foo"}, "'foo' for '--symbol <SYMBOL>': expected NAME=VALUE"},
           Case{{"--symbol", "=5"}, "'=5' for '--symbol <SYMBOL>': symbol name is empty"},
           Case{{"--base", "0x1g"}, "'0x1g' for '--base <BASE>': invalid digit found in string"},
       }) {
    std::vector<std::string> args{
        "object-link", fixture.main_object.string(), "-o", image, "--entry", "start"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto result = testing::run_cli(args);
    EXPECT_EQ(result.status, 2) << c.reason;
    EXPECT_TRUE(result.err.starts_with("error: ")) << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(image));
  }
}

}  // namespace
}  // namespace zuv::cli
