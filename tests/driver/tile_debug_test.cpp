// The tile debug interface: register access, break-on-sync, debug
// instructions, stopping and resuming contexts, and reads of stopped tiles.
#include "zuv/driver/tile_debug.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <string_view>

#include "simcard/card_protocol.hpp"
#include "support/sim_card_test.hpp"
#include "zuv/driver/tile_debug_registers.hpp"
#include "zuv/driver/tile_exception.hpp"

namespace zuv::simcard {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace tdi = driver::tdi;

// Byte offset of one register in a tile's block, which the tests below pin down as 0x30000 + 0x40
// * tile + 4 * register_index; tile 5, register 5 gives 0x30154.
std::uint32_t tdi_offset(std::uint16_t tile, std::uint32_t register_index) {
  return static_cast<std::uint32_t>(tdi::register_offset(tile, register_index));
}

class TileDebugTest : public OpenDeviceTest {
 protected:
  // The host's writes to one register of a tile's block, in order.
  std::vector<std::string> writes_to(std::uint16_t tile, std::uint32_t register_index) const {
    // Trace writes read "write 0x<offset> = <value>", so keeping what follows the prefix yields
    // strings such as "= 0x41", in the order the host wrote them.
    const std::string prefix = fmt::format("write 0x{:x} ", tdi_offset(tile, register_index));
    std::vector<std::string> writes;
    for (const auto& text : card.trace({TraceKind::Write})) {
      if (text.starts_with(prefix)) writes.push_back(text.substr(prefix.size()));
    }
    return writes;
  }
  TileDebugModel& tiles() { return card.tile_debug(); }
};

TEST_F(TileDebugTest, RegistersLieInEachTilesBlock) {
  // Tile 1471, register 8 lies at 0x30000 + 0x40 * 1471 + 32. The read and the write check the
  // same layout from the card side and from the host side.
  card.set_register(0x30000 + 0x40 * 1471 + 4 * 8, 0x8);
  EXPECT_EQ(driver::read_tile_debug(device(), 1471, 8), 0x8u);
  driver::write_tile_debug(device(), 3, 12, 6);
  EXPECT_EQ(card.register_value(0x30000 + 0x40 * 3 + 4 * 12), 6u);
}

TEST_F(TileDebugTest, BreakOnSyncChangesOnlyItsBit) {
  card.set_register(tdi_offset(5, 5), 0x0F);
  // Each call is a read-modify-write of register 5. 0xF gains 0x20 to become 0x2F, and 0xFF loses
  // it to become 0xDF; every other bit is written back as read.
  driver::set_break_on_sync(device(), 5, true);
  card.set_register(tdi_offset(9, 5), 0xFF);
  driver::set_break_on_sync(device(), 9, false);
  EXPECT_THAT(card.trace({TraceKind::Read, TraceKind::Write}),
              ElementsAre("read 0x30154 = 0xf", "write 0x30154 = 0x2f", "read 0x30254 = 0xff",
                          "write 0x30254 = 0xdf"));
}

TEST_F(TileDebugTest, ABlockBeyondTheWindowIsRefusedBeforeAnyAccess) {
  // Tile 0x1400 puts the block at 0x30000 + 0x40 * 0x1400 = 0x80000, past the window, so register
  // 5 is at 0x80014. Tile 0xFFFF, register 0 gives 0x42FFC0, and read_tile_word's first register
  // is index 1, at 0x80004.
  EXPECT_EQ(driver_error_of([&] { driver::set_break_on_sync(device(), 0x1400, true); }).message(),
            "invalid device data: configuration offset 0x80014");
  EXPECT_EQ(driver_error_of([&] { driver::read_tile_debug(device(), 0xFFFF, 0); }).message(),
            "invalid device data: configuration offset 0x42ffc0");
  EXPECT_EQ(driver_error_of([&] { driver::read_tile_word(device(), 0x1400, 0x4C000); }).message(),
            "invalid device data: configuration offset 0x80004");
  EXPECT_TRUE(card.trace().empty());
}

TEST_F(TileDebugTest, TileNumbersAndOffsetsBeyondTheInterfaceAreRefusedNotWrapped) {
  // 0xFFFF is the highest tile number passed through unchanged; one more is refused rather than
  // cut down to 16 bits.
  EXPECT_EQ(driver::debug_tile(0xFFFF), 0xFFFFu);
  EXPECT_EQ(
      driver_error_of([] { driver::debug_tile(0x10000); }).message(),
      "invalid device data: physical tile 65536 is beyond the tile debug interface's 16-bit tile numbers");
  // A register index that takes the offset to 2^32 does not wrap onto offset 0.
  EXPECT_EQ(driver_error_of([&] { driver::read_tile_debug(device(), 0, 0x3FFF4000); }).message(),
            "invalid device data: configuration offset 0x100000000");
  // The index 0x3FFF4000 gives 0x30000 + 4 * 0x3FFF4000 = 0x100000000, reported in full. The
  // offset is therefore computed wider than 32 bits, and the empty trace shows no register was
  // touched.
  EXPECT_TRUE(card.trace().empty());
}

TEST_F(TileDebugTest, ContextStatesAreTwoBitsPerContext) {
  // Register 0 packs two bits per context, context n in bits 2n and 2n+1. 0b1101 gives context 0
  // the value 1 and context 1 the value 3; 0x80000000 gives context 15 the value 2.
  card.set_register(tdi_offset(4, 0), 0b1101);
  EXPECT_EQ(driver::tile_context_state(device(), 4, 1), 3u);
  EXPECT_EQ(driver::tile_context_state(device(), 4, 0), 1u);
  card.set_register(tdi_offset(4, 0), 0x80000000);
  EXPECT_EQ(driver::tile_context_state(device(), 4, 15), 2u);
}

TEST_F(TileDebugTest, InstructionWordsAndExceptionKinds) {
  // The words for 0 and 15 differ only in bits 20–23, which carry the M index. 16 does not fit
  // there, so no word is produced.
  EXPECT_EQ(driver::tdi_instruction::put_debug_data_m(0), 0x43008070u);
  EXPECT_EQ(driver::tdi_instruction::put_debug_data_m(15), 0x43F08070u);
  EXPECT_EQ(driver::tdi_instruction::put_debug_data_m(16), std::nullopt);
  using driver::TileException;
  // The expected results follow bits 4–7 of the status, whatever the other bits hold. 0x45 has 4,
  // 0xF0 has 15, 0x0F has 0 and gives None, and 0xFFFFFFD7 has 13.
  EXPECT_EQ(TileException::from_status(0x45).kind(), TileException::Kind::BreakOnSync);
  EXPECT_EQ(TileException::from_status(0xF0).kind(), TileException::Kind::InstructionBreak);
  EXPECT_EQ(TileException::from_status(0x0F).kind(), TileException::Kind::None);
  EXPECT_EQ(TileException::from_status(0xFFFFFFD7).number(), 13);
}

// Whatever else a worker's status word holds, the exception the card
// reports in it reaches the host as the kind of the same name.
TEST_F(TileDebugTest, EveryExceptionTheCardReportsIsDecodedAsItsKind) {
  using Kind = driver::TileException::Kind;
  // Pairs each exception name the card model declares with the host kind that must come back. The
  // size check and the lookup fail the test when the card's list and this map drift apart.
  const std::map<std::string_view, Kind> host_kinds = {
      {"None", Kind::None},
      {"RetirementBreak", Kind::RetirementBreak},
      {"PatchedBreak0", Kind::PatchedBreak0},
      {"PatchedBreak1", Kind::PatchedBreak1},
      {"BreakOnSync", Kind::BreakOnSync},
      {"FloatingPoint", Kind::FloatingPoint},
      {"MemoryConflict", Kind::MemoryConflict},
      {"InvalidExchangeConfiguration", Kind::InvalidExchangeConfiguration},
      {"InvalidMemoryAddress", Kind::InvalidMemoryAddress},
      {"InvalidOperand", Kind::InvalidOperand},
      {"InvalidProgramCounter", Kind::InvalidProgramCounter},
      {"DataBreak", Kind::DataBreak},
      {"InvalidInstruction", Kind::InvalidInstruction},
      {"ExchangeError", Kind::ExchangeError},
      {"MemoryError", Kind::MemoryError},
      {"InstructionBreak", Kind::InstructionBreak},
  };
  ASSERT_EQ(host_kinds.size(), card::exception::kKinds.size());
  for (const auto& raised : card::exception::kKinds) {
    const auto known = host_kinds.find(raised.name);
    ASSERT_NE(known, host_kinds.end()) << raised.name;
    // 0xA5A5A5A5 fills the rest of the status word with mixed bits, so the decoded kind and number
    // must not depend on them.
    tiles().set_worker_status(2, 1, 0xA5A5A5A5);
    tiles().raise_exception(2, 1, raised.number);
    const auto decoded =
        driver::TileException::from_status(driver::read_tile_worker_status(device(), 2, 1));
    EXPECT_EQ(decoded.kind(), known->second) << raised.name;
    EXPECT_EQ(decoded.number(), raised.number) << raised.name;
  }
}

TEST_F(TileDebugTest, ReadingFromAStoppedContextLeavesItAsItIs) {
  // Context state 2 is the stopped state here. The read runs its instructions without writing the
  // stop or resume registers, and the state is still 2 afterwards.
  tiles().set_context_state(7, 0, 2);
  tiles().set_word(7, 0x4C100, 0xCAFEF00D);
  EXPECT_EQ(driver::read_tile_word(device(), 7, 0x4C100), 0xCAFEF00Du);
  EXPECT_THAT(writes_to(7, tdi::kRunBreak), IsEmpty());
  EXPECT_THAT(writes_to(7, tdi::kResume), IsEmpty());
  // The three memory-read words in order, each after its prologue.
  EXPECT_THAT(tiles().instructions(),
              ElementsAre("7/0: 0x41010070", "7/0: 0x01f01000", "7/0: 0x43008070"));
  // Each of the three instruction words is preceded by a write of 0x6 to the prologue register.
  EXPECT_THAT(writes_to(7, tdi::kInstructionPrologue), ElementsAre("= 0x6", "= 0x6", "= 0x6"));
  EXPECT_EQ(tiles().context_state(7, 0), 2u);
}

TEST_F(TileDebugTest, ARunningContextIsStoppedForTheReadAndResumed) {
  tiles().set_context_state(7, 0, 1);
  // RunBreak already holds 0x40. Stopping context 0 writes 0x41, restoring writes the original
  // 0x40 back, and then resume receives context 0's bit, 0x1.
  card.set_register(tdi_offset(7, tdi::kRunBreak), 0x40);
  tiles().set_word(7, 0xE7FFC, 17);
  EXPECT_EQ(driver::read_tile_word(device(), 7, 0xE7FFC), 17u);
  EXPECT_THAT(writes_to(7, tdi::kRunBreak), ElementsAre("= 0x41", "= 0x40"));
  EXPECT_THAT(writes_to(7, tdi::kResume), ElementsAre("= 0x1"));
  EXPECT_EQ(tiles().context_state(7, 0), 1u);
  EXPECT_THAT(tiles().stopped_by_host(), IsEmpty());
  // Stopping and executing spin on reads; nothing sleeps.
  EXPECT_THAT(card.trace({TraceKind::Sleep}), IsEmpty());
}

TEST_F(TileDebugTest, AContextWhoseStopWasAlreadyRequestedIsNotResumed) {
  tiles().set_context_state(3, 1, 1);
  // Context 1's stop bit, 0x2, is already set. Both the stop write and the restore write 0x2, no
  // resume is issued, and the context stays stopped in state 2.
  card.set_register(tdi_offset(3, tdi::kRunBreak), 0x2);
  tiles().set_program_counter(3, 1, 0x4D000);
  EXPECT_EQ(driver::read_tile_program_counter(device(), 3, 1), 0x4D000u);
  EXPECT_THAT(writes_to(3, tdi::kRunBreak), ElementsAre("= 0x2", "= 0x2"));
  EXPECT_THAT(writes_to(3, tdi::kResume), IsEmpty());
  // A program counter read takes two instruction words, the second being put_debug_data_m(0).
  EXPECT_THAT(tiles().instructions(), ElementsAre("3/1: 0x41000000", "3/1: 0x43008070"));
  EXPECT_EQ(tiles().context_state(3, 1), 2u);
}

TEST_F(TileDebugTest, WorkerStatusAndMRegistersOfAStoppedWorker) {
  // Reading the worker status takes two instruction words, and each M register read takes one,
  // put_debug_data_m of its index; four words for three reads.
  tiles().set_context_state(2, 1, 3);
  tiles().set_worker_status(2, 1, 0x45);
  tiles().set_m_register(2, 1, 1, 9);
  tiles().set_m_register(2, 1, 15, 10);
  EXPECT_EQ(driver::read_tile_worker_status(device(), 2, 1), 0x45u);
  EXPECT_EQ(driver::read_tile_m_register(device(), 2, 1, 1), 9u);
  EXPECT_EQ(driver::read_tile_m_register(device(), 2, 1, 15), 10u);
  EXPECT_THAT(tiles().instructions(), ElementsAre("2/1: 0x41000001", "2/1: 0x43008070",
                                                  "2/1: 0x43108070", "2/1: 0x43f08070"));
}

TEST_F(TileDebugTest, RefusedRequestsTouchNoRegister) {
  struct Case {
    std::function<void(driver::Device&)> action;
    const char* message;
  };
  // Valid word addresses run from 0x4C000 up to, but not including, 0xE8000 and must be multiples
  // of 4. Context 0 has no worker status, M indices stop at 15, and context numbers stop at 15.
  const Case cases[] = {
      {[](driver::Device& d) { read_tile_word(d, 1, 0xE8000); },
       "invalid device data: invalid tile memory address 0xe8000"},
      {[](driver::Device& d) { read_tile_word(d, 1, 0x4C002); },
       "invalid device data: invalid tile memory address 0x4c002"},
      {[](driver::Device& d) { read_tile_word(d, 1, 0x4BFFC); },
       "invalid device data: invalid tile memory address 0x4bffc"},
      {[](driver::Device& d) { read_tile_word_from_context(d, 1, 2, 0x3, true); },
       "invalid device data: invalid tile memory address 0x3"},
      {[](driver::Device& d) { read_tile_worker_status(d, 1, 0); },
       "invalid device data: worker status requires a worker context"},
      {[](driver::Device& d) { read_tile_m_register(d, 1, 1, 16); },
       "invalid device data: M register index out of range"},
      {[](driver::Device& d) { read_tile_m_register(d, 1, 1, 255); },
       "invalid device data: M register index out of range"},
      {[](driver::Device& d) { read_tile_program_counter(d, 1, 16); },
       "invalid device data: tile context 16 out of range"},
      {[](driver::Device& d) { tile_context_state(d, 1, 40); },
       "invalid device data: tile context 40 out of range"},
  };
  // Tile 1's contexts are stopped: a request the host let through would go
  // straight on to the card's own checks.
  for (std::uint32_t context = 0; context < 3; ++context) tiles().set_context_state(1, context, 2);
  // Each case must fail with its own message while the trace stays empty, so every check is made
  // before any register access.
  for (const auto& c : cases) {
    EXPECT_EQ(driver_error_of([&] { c.action(device()); }).message(), c.message);
  }
  EXPECT_TRUE(card.trace().empty());
}

TEST_F(TileDebugTest, AnInactiveContextCountsAsQuiescentOnlyWhenAsked) {
  tiles().set_word(6, 0x4C000, 5);
  // With the last argument true, the inactive context 2 of tile 6 is read without any stop
  // request.
  EXPECT_EQ(driver::read_tile_word_from_context(device(), 6, 2, 0x4C000, true), 5u);
  EXPECT_THAT(writes_to(6, tdi::kRunBreak), IsEmpty());
  // Otherwise the host asks it to stop, which an inactive context never does.
  EXPECT_EQ(driver_error_of([&] {
              driver::read_tile_word_from_context(device(), 6, 2, 0x4C000, false);
            }).message(),
            "device timeout: stopping tile context");
  // The stop request sets context 2's bit, 0x4. After the timeout that bit is left set and no
  // resume is issued.
  EXPECT_THAT(writes_to(6, tdi::kRunBreak), ElementsAre("= 0x4"));
  EXPECT_THAT(writes_to(6, tdi::kResume), IsEmpty());
}

TEST_F(TileDebugTest, AFailureStatusEndsTheInstructionAndTheContextIsStillRestored) {
  tiles().set_context_state(8, 0, 1);
  // Status 0x3 is a failure code, so the first instruction word fails and the rest are skipped.
  // The restore still writes RunBreak back from 0x1 to 0x0 and resumes context 0.
  tiles().set_instruction_status(8, 0x3);
  EXPECT_EQ(driver_error_of([&] { driver::read_tile_word(device(), 8, 0x4C010); }).message(),
            "invalid device data: TDI instruction failed with status 0x3");
  // Only the first word ran; the restore writes follow it.
  EXPECT_THAT(tiles().instructions(), ElementsAre("8/0: 0x41010070"));
  EXPECT_THAT(writes_to(8, tdi::kRunBreak), ElementsAre("= 0x1", "= 0x0"));
  EXPECT_THAT(writes_to(8, tdi::kResume), ElementsAre("= 0x1"));
  EXPECT_EQ(tiles().context_state(8, 0), 1u);
}

TEST_F(TileDebugTest, EveryFailureCodeEndsTheInstruction) {
  tiles().set_context_state(8, 1, 2);
  // Each code from 1 to 7 must end the instruction and appear in hex in the message.
  for (std::uint32_t code = 1; code <= 7; ++code) {
    tiles().set_instruction_status(8, code);
    EXPECT_EQ(driver_error_of([&] { driver::read_tile_m_register(device(), 8, 1, 3); }).message(),
              fmt::format("invalid device data: TDI instruction failed with status 0x{:x}", code));
  }
}

TEST_F(TileDebugTest, AnInstructionBusyFor100MsTimesOutWithoutSleeping) {
  tiles().set_context_state(8, 1, 2);
  tiles().set_instruction_status(8, 0x0B);  // busy, with a failure code that must not count yet
  // The card's clock must advance at least 100 ms but less than 101 ms, with no Sleep traced, so
  // the timeout comes from spinning reads against that clock.
  const auto started = card.elapsed();
  EXPECT_EQ(driver_error_of([&] { driver::read_tile_program_counter(device(), 8, 1); }).message(),
            "device timeout: TDI instruction");
  EXPECT_GE(card.elapsed() - started, std::chrono::milliseconds(100));
  EXPECT_LT(card.elapsed() - started, std::chrono::milliseconds(101));
  EXPECT_THAT(card.trace({TraceKind::Sleep}), IsEmpty());
  EXPECT_THAT(tiles().instructions(), ElementsAre("8/1: 0x41000000"));
}

TEST_F(TileDebugTest, AContextThatNeverStopsKeepsItsStopRequestAndIsNotResumed) {
  tiles().set_context_state(9, 1, 1);
  tiles().never_stop(9, 1);
  // RunBreak 0x10 gains context 1's bit to become 0x12. Because the context never stops, the
  // request stays in place, nothing is restored or resumed, and no instruction runs.
  card.set_register(tdi_offset(9, tdi::kRunBreak), 0x10);
  EXPECT_EQ(driver_error_of([&] { driver::read_tile_worker_status(device(), 9, 1); }).message(),
            "device timeout: stopping tile context");
  EXPECT_THAT(writes_to(9, tdi::kRunBreak), ElementsAre("= 0x12"));
  EXPECT_THAT(writes_to(9, tdi::kResume), IsEmpty());
  EXPECT_THAT(tiles().instructions(), IsEmpty());
  EXPECT_THAT(card.trace({TraceKind::Sleep}), IsEmpty());
}

}  // namespace
}  // namespace zuv::simcard
