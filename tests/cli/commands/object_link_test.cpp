#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "support/elf_writer.hpp"
#include "support/scratch_dir.hpp"
#include "zuv/cli/commands/commands.hpp"
#include "zuv/elf/elf_error.hpp"

namespace zuv::cli {
namespace {

using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

// "start" (.text, 8 bytes) stores the addresses of "foo" (external) and of
// "buffer" (.data of another object, 4 bytes, alignment 16).
struct Fixture {
  testing::ScratchDir scratch;
  fs::path main_object;
  fs::path data_object;

  Fixture() {
    testing::ElfWriter main;
    const auto text = main.add_section(testing::text_section(Bytes(8, 0xCC)));
    main.add_symbol({.name = "start", .type = 2, .shndx = static_cast<std::uint16_t>(text)});
    const auto foo = main.add_symbol({.name = "foo"});
    const auto buffer = main.add_symbol({.name = "buffer"});
    main.add_relocations(text, {{.offset = 0, .type = 4, .symbol = foo}, {.offset = 4, .type = 4, .symbol = buffer}});
    main_object = scratch.write("main.o", main.build());

    testing::ElfWriter data;
    const auto section =
        data.add_section({.name = ".data", .flags = testing::kDataFlags, .addralign = 16, .data = {1, 2, 3, 4}});
    data.add_symbol({.name = "buffer", .type = 1, .shndx = static_cast<std::uint16_t>(section)});
    data_object = scratch.write("data.o", data.build());
  }

  ObjectLink args() const {
    ObjectLink link;
    link.objects = {main_object.string(), data_object.string()};
    link.output = (scratch / "image.bin").string();
    link.entry = "start";
    link.symbol = {{"foo", 1}, {"foo", 0x11223344}};
    return link;
  }
};

std::string run_link(const ObjectLink& args) {
  std::ostringstream out;
  Environment env;
  Context context{out, env};
  run(args, context);
  return out.str();
}

TEST(ObjectLinkTest, WritesTheImageAndPrintsItsLine) {
  Fixture fixture;
  EXPECT_EQ(run_link(fixture.args()), "base=0x4c000 entry=0x4c000 bytes=20 symbols=3\n");
  EXPECT_EQ(testing::read_bytes(fixture.scratch / "image.bin"),
            (Bytes{0x44, 0x33, 0x22, 0x11, 0x10, 0xC0, 0x04, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
}

TEST(ObjectLinkTest, LinksFromTheGivenBase) {
  Fixture fixture;
  auto args = fixture.args();
  args.base = 0x10004;
  EXPECT_EQ(run_link(args), "base=0x10004 entry=0x10004 bytes=16 symbols=3\n");
  EXPECT_EQ(testing::read_bytes(fixture.scratch / "image.bin"),
            (Bytes{0x44, 0x33, 0x22, 0x11, 0x10, 0x00, 0x01, 0x00, 0, 0, 0, 0, 1, 2, 3, 4}));
}

TEST(ObjectLinkTest, FailedLinkWritesNoFile) {
  Fixture fixture;
  auto args = fixture.args();
  args.symbol.clear();
  std::ostringstream out;
  Environment env;
  Context context{out, env};
  try {
    run(args, context);
    FAIL() << "object-link succeeded";
  } catch (const elf::ElfError& error) {
    EXPECT_EQ(error.message(), "link error: undefined symbol foo");
  }
  EXPECT_EQ(out.str(), "");
  EXPECT_FALSE(fs::exists(fixture.scratch / "image.bin"));
}

TEST(ObjectLinkTest, UnreadableObjectGetsTheReadContext) {
  Fixture fixture;
  auto args = fixture.args();
  args.objects.push_back((fixture.scratch / "missing.o").string());
  try {
    run_link(args);
    FAIL() << "object-link succeeded";
  } catch (const ContextError&) {
    EXPECT_THAT(error_chain(std::current_exception()),
                ElementsAre("read " + (fixture.scratch / "missing.o").string(), "No such file or directory"));
  }
  EXPECT_FALSE(fs::exists(fixture.scratch / "image.bin"));
}

TEST(ObjectLinkTest, UnwritableOutputIsTheSystemError) {
  Fixture fixture;
  auto args = fixture.args();
  args.output = (fixture.scratch / "no-dir" / "image.bin").string();
  try {
    run_link(args);
    FAIL() << "object-link succeeded";
  } catch (const SystemError& error) {
    EXPECT_EQ(error.message(), "No such file or directory");
  }
}

}  // namespace
}  // namespace zuv::cli
