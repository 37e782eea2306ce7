#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "support/elf_fixtures.hpp"
#include "support/run_cli.hpp"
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

// The summary of testing::kernel_object().
constexpr const char* kKernelObjectJson = R"({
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
)";

TEST(ObjectInspectTest, PrintsTheSummaryAsIndentedJson) {
  testing::ScratchDir scratch;
  const auto path = scratch.write("add.o", testing::kernel_object());
  EXPECT_EQ(inspect(path.string()), kKernelObjectJson);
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

TEST(ObjectInspectTest, CommandLinePrintsTheJsonBetweenTheLogLines) {
  testing::ScratchDir scratch;
  const auto path = scratch.write("add.o", testing::kernel_object());
  const auto result = testing::run_cli({"object-inspect", path.string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, testing::info_line("object-inspect", "starting command") + kKernelObjectJson +
                            testing::info_line("object-inspect", "command completed"));
  EXPECT_EQ(result.err, "");
}

TEST(ObjectInspectTest, CommandLineReportsFailures) {
  testing::ScratchDir scratch;
  auto elf64 = testing::kernel_object_writer();
  elf64.elf64 = true;
  auto arm = testing::kernel_object_writer();
  arm.machine = 0xF3;
  auto broken = testing::kernel_object_writer();
  broken.shstrndx_override = 200;
  const auto missing = (scratch / "missing.o").string();
  struct Case {
    std::string object;
    std::string report;
  };
  for (const auto& c : {
           Case{missing, "Error: read " + missing + "\n\nCaused by:\n    No such file or directory\n"},
           Case{scratch.path().string(),
                "Error: read " + scratch.path().string() + "\n\nCaused by:\n    Is a directory\n"},
           Case{scratch.write("elf64.o", elf64.build()).string(),
                "Error: link error: kernel object is not little-endian ELF32\n"},
           Case{scratch.write("arm.o", arm.build()).string(), "Error: link error: ELF machine 0xf3 is not Vorrel\n"},
           Case{scratch.write("broken.o", broken.build()).string(),
                "Error: object error: section-name table index 200 is out of range\n\nCaused by:\n"
                "    section-name table index 200 is out of range\n"},
       }) {
    const auto result = testing::run_cli({"object-inspect", c.object});
    EXPECT_EQ(result.status, 1) << c.object;
    EXPECT_EQ(result.err, c.report);
    EXPECT_EQ(result.out, testing::info_line("object-inspect", "starting command"));
  }
}

}  // namespace
}  // namespace zuv::cli
