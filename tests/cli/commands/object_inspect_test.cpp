/*
 * Tests the object-inspect command end to end on ELF objects built by the elf_fixtures writers. A
 * good object prints a pretty-printed JSON summary between the start and completion log lines. An
 * unreadable or rejected object exits with status 1, an exact stderr report and only the start
 * line. Section names show how quotes, control bytes and UTF-8 are escaped.
 */
#include <gtest/gtest.h>

#include "support/elf_fixtures.hpp"
#include "support/run_cli.hpp"
#include "support/scratch_dir.hpp"

namespace zuv::cli {
namespace {

// Standard output of a successful run: the JSON between the two log lines.
std::string between_log_lines(const std::string& json) {
  return testing::info_line("object-inspect", "starting command") + json +
         testing::info_line("object-inspect", "command completed");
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

TEST(ObjectInspectTest, PrintsTheSummaryBetweenTheLogLines) {
  testing::ScratchDir scratch;
  const auto path = scratch.write("add.o", testing::kernel_object());
  const auto result = testing::run_cli({"object-inspect", path.string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, between_log_lines(kKernelObjectJson));
  EXPECT_EQ(result.err, "");
}

// Each writer differs from the valid kernel object in one way: ELF64 class, machine 0xF3, or a
// section-name table index of 200, beyond the sections present.
TEST(ObjectInspectTest, ReportsFailuresWithStatusOne) {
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
           Case{missing,
                "Error: read " + missing + "\n\nCaused by:\n    No such file or directory\n"},
           Case{scratch.path().string(),
                "Error: read " + scratch.path().string() + "\n\nCaused by:\n    Is a directory\n"},
           Case{scratch.write("elf64.o", elf64.build()).string(),
                "Error: link error: kernel object is not little-endian ELF32\n"},
           Case{scratch.write("arm.o", arm.build()).string(),
                "Error: link error: ELF machine 0xf3 is not Vorrel\n"},
           Case{scratch.write("broken.o", broken.build()).string(),
                "Error: object error: section-name table index 200 is out of range\n\nCaused by:\n"
                "    section-name table index 200 is out of range\n"},
       }) {
    const auto result = testing::run_cli({"object-inspect", c.object});
    EXPECT_EQ(result.status, 1) << c.object;
    EXPECT_EQ(result.err, c.report);
    // A failure prints the start line but no completion line.
    EXPECT_EQ(result.out, testing::info_line("object-inspect", "starting command"));
  }
}

TEST(ObjectInspectTest, EscapesNamesAndPrintsEmptyLists) {
  testing::ElfWriter w;
  // Only this section is added; the writer supplies .shstrtab itself, as the expected list shows.
  w.add_section({.name = "q\"b\\s\x01\xC3\xA9"});
  testing::ScratchDir scratch;
  const auto path = scratch.write("odd.o", w.build());
  const auto result = testing::run_cli({"object-inspect", path.string()});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, between_log_lines(R"({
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
)"));
}

}  // namespace
}  // namespace zuv::cli
