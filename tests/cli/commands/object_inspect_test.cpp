#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "support/elf_fixtures.hpp"
#include "support/scratch_dir.hpp"
#include "zuv/cli/commands/commands.hpp"
#include "zuv/elf/elf_error.hpp"

namespace zuv::cli {
namespace {

using ::testing::ElementsAre;

std::string inspect(const std::string& path) {
  std::ostringstream out;
  Environment env;
  Context context{out, env};
  run(ObjectInspect{path}, context);
  return out.str();
}

TEST(ObjectInspectTest, PrintsTheSummaryAsIndentedJson) {
  testing::ScratchDir scratch;
  const auto path = scratch.write("add.o", testing::kernel_object());
  EXPECT_EQ(inspect(path.string()),
            R"({
  "architecture": "Vorrel",
  "sections": [
    ".text",
    ".data",
    ".rela.text",
    ".rel.data",
    ".symtab",
    ".strtab",
    ".shstrtab"
  ],
  "defined_symbols": [
    "add",
    "table"
  ],
  "undefined_symbols": [
    "helper"
  ],
  "relocation_types": [
    1,
    4,
    9
  ]
}
)");
}

TEST(ObjectInspectTest, EscapesNamesAndPrintsEmptyLists) {
  testing::ElfWriter w;
  w.add_section({.name = "q\"b\\s\x01\xC3\xA9"});
  testing::ScratchDir scratch;
  const auto path = scratch.write("odd.o", w.build());
  EXPECT_EQ(inspect(path.string()),
            R"({
  "architecture": "Vorrel",
  "sections": [
    "q\"b\\s\u0001)"
            "\xC3\xA9"
            R"(",
    ".shstrtab"
  ],
  "defined_symbols": [],
  "undefined_symbols": [],
  "relocation_types": []
}
)");
}

TEST(ObjectInspectTest, MissingFileGetsTheReadContext) {
  try {
    inspect("/nonexistent/add.o");
    FAIL() << "object-inspect succeeded";
  } catch (const ContextError& error) {
    EXPECT_THAT(error_chain(std::current_exception()),
                ElementsAre("read /nonexistent/add.o", "No such file or directory"));
  }
}

TEST(ObjectInspectTest, RejectsAnObjectOfAnotherMachine) {
  auto writer = testing::kernel_object_writer();
  writer.machine = 62;
  testing::ScratchDir scratch;
  const auto path = scratch.write("x86.o", writer.build());
  try {
    inspect(path.string());
    FAIL() << "object-inspect succeeded";
  } catch (const elf::ElfError& error) {
    EXPECT_EQ(error.message(), "link error: ELF machine 0x3e is not Vorrel");
  }
}

}  // namespace
}  // namespace zuv::cli
