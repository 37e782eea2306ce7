#pragma once
// The card and its kernel driver as the simulated card knows them: every
// register, bit, value, instruction word, address, record layout and request
// number the card models check, written out here and never taken from the
// host driver's headers. A constant the host gets wrong then meets a card
// that expects the right one, instead of a card that agrees with it.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zuv::simcard::card {

// --- Configuration window ---

inline constexpr std::uint32_t kWindowBytes = 0x80000;
inline constexpr std::uint32_t kLastRegister = 0x7FFFC;

// --- Configuration image ---

// "ZUVCFG1" and a NUL, the count of writes (u32), then per write its
// register offset and its value (u32 each).
inline constexpr std::string_view kConfigMagic{"ZUVCFG1\0", 8};
inline constexpr std::size_t kConfigCountAt = 8;
inline constexpr std::size_t kConfigHeaderBytes = 12;
inline constexpr std::size_t kConfigWriteBytes = 8;
inline constexpr std::size_t kConfigValueAt = 4;

// --- Register map ---

inline constexpr std::uint32_t kCcsr = 0x2000;
// Bits 1 and 10 of ccsr are clear while tile images stream in.
inline constexpr std::uint32_t kCcsrLoadBits = 0x402;
inline constexpr std::uint32_t kAutoloaderControl = 0x2068;
inline constexpr std::uint32_t kAutoloaderDescriptor = 0x206C;
inline constexpr std::uint32_t kAutoloaderData = 0x2070;
// Set in the control register while the autoloader works; a command carries it.
inline constexpr std::uint32_t kAutoloaderBusy = 0x100;
// The two HSP synchronization control registers and the part of them that
// carries a mark.
inline constexpr std::uint32_t kGs1 = 0x302C;
inline constexpr std::uint32_t kGs2 = 0x3030;
inline constexpr std::uint32_t kMarkMask = 0xFFFF;
// The unnamed register written with kAttachPreludeValue before every
// host-buffer attachment and before a start-up mark.
inline constexpr std::uint32_t kAttachPrelude = 0x3044;
inline constexpr std::uint32_t kAttachPreludeValue = 0x800;

// --- Exchange buffers ---

inline constexpr std::uint32_t kExchangeBuffers = 16;

constexpr std::uint32_t exchange_buffer_register(std::uint32_t instance) {
  return instance < 8 ? 0x5404 + 0x400 * instance : 0x1B804 + 0x400 * (instance - 8);
}

// Bit 1 and the same six-bit request id in the fields at bits 3, 9, 15 and 21.
constexpr std::uint32_t exchange_buffer_setting(std::uint32_t request_id) {
  const std::uint32_t r = request_id & 0x3F;
  return 2 | r << 3 | r << 9 | r << 15 | r << 21;
}

// Instances 0 to 7 route request id 0, 8 to 15 request id 1; parked, 63.
constexpr std::uint32_t operational_setting(std::uint32_t instance) {
  return exchange_buffer_setting(instance / 8);
}
inline constexpr std::uint32_t kParkedSetting = exchange_buffer_setting(63);

// --- Kernel-driver requests and the records passed with them ---

namespace request {
inline constexpr std::uint64_t kAttach = 0xC008ED0A;
inline constexpr std::uint64_t kSetId = 0xC008ED0E;
inline constexpr std::uint64_t kAttachBuffer = 0xC008ED0B;
inline constexpr std::uint64_t kDetachBuffer = 0xC008ED0C;
inline constexpr std::uint64_t kDetachAllBuffers = 0xED12;
inline constexpr std::uint64_t kMailbox = 0xC008ED1F;
inline constexpr std::uint64_t kStopMonitoring = 0xED22;
inline constexpr std::uint64_t kStartMonitoring = 0xED23;
inline constexpr std::uint64_t kAccumulateErrors = 0xED24;
inline constexpr std::uint64_t kNotifyReset = 0x4004ED2D;
inline constexpr std::uint64_t kSetSecondaryId = 0x4008ED2F;
}  // namespace request

// The attach-buffer record: index (u32), size (u32), host address (u64).
inline constexpr std::size_t kAttachIndexAt = 0;
inline constexpr std::size_t kAttachSizeAt = 4;
inline constexpr std::size_t kAttachAddressAt = 8;
// The mailbox record: the addresses of the request and of the reply (u64
// each); a message is five u32 words.
inline constexpr std::size_t kMailboxSentAt = 0;
inline constexpr std::size_t kMailboxReceivedAt = 8;
using MailboxWords = std::array<std::uint32_t, 5>;
// The control-unit reset request; its reply carries the same high half in
// its first word, and without that reply the start-up ends.
inline constexpr MailboxWords kResetRequest{0x4078020E, 0, 0, 0, 0};
constexpr bool is_reset_reply(const MailboxWords& reply) {
  return reply[0] >> 16 == kResetRequest[0] >> 16;
}

// --- Hardware autoloader ---

// The staging-zone descriptor (with the bootloader's KiB from bit 10) and
// command, then the per-tile descriptor (KiB in the low bits); the per-tile
// command carries the tile count less one from bit 9. Both commands carry
// the busy bit and the load pointer, the low six bits of the index of the
// last bootloader word.
inline constexpr std::uint32_t kZoneDescriptor = 0x02000000;
inline constexpr std::uint32_t kZoneKibShift = 10;
inline constexpr std::uint32_t kZoneCommand = 0x00100100;
inline constexpr std::uint32_t kTileDescriptor = 0x0209C000;
inline constexpr std::uint32_t kTileCountShift = 9;
inline constexpr std::uint32_t kLoadPointerMask = 0x3F;
// Data words pass a FIFO of this many words, which a status read drains.
inline constexpr std::uint32_t kFifoWords = 32;
inline constexpr std::uint32_t kMaxBootloaderKib = 4;

// --- Secondary bootloader and transport buffer ---

// Tile images start here and cover at least kMinImageBytes.
inline constexpr std::uint32_t kImageAddress = 0x4C010;
inline constexpr std::uint64_t kMinImageBytes = 0x4134;
inline constexpr std::uint32_t kTransportIndex = 0;
inline constexpr std::uint64_t kTransportBytes = 0x2842000;
// The batch table: per slot, the offset of its first frame and its frame
// count (u32 each); zeros up to the frames.
inline constexpr std::uint32_t kBatchTiles = 64;
inline constexpr std::uint32_t kMaxTiles = 2048;
inline constexpr std::uint64_t kBatchEntryBytes = 8;
inline constexpr std::uint64_t kBatchTableBytes = kBatchTiles * kBatchEntryBytes;
inline constexpr std::uint64_t kFramesOffset = 0x1000;
// A frame: index (u32), physical tile (u32), flags (u32), zero (u32), the
// payload, sixteen bytes 0xFF.
inline constexpr std::uint64_t kFrameBytes = 1024;
inline constexpr std::uint64_t kFrameTileAt = 4;
inline constexpr std::uint64_t kFrameFlagsAt = 8;
inline constexpr std::uint64_t kFrameZeroAt = 12;
inline constexpr std::uint64_t kPayloadAt = 16;
inline constexpr std::uint64_t kPayloadBytes = 992;
inline constexpr std::uint64_t kTrailerAt = 1008;
inline constexpr std::uint32_t kLastFrame = 0x08000000;

// --- Tile debug interface ---

inline constexpr std::uint32_t kDebugBase = 0x30000;
inline constexpr std::uint32_t kDebugStride = 0x40;
inline constexpr std::uint32_t kDebugRegisters = 16;

namespace debug {
inline constexpr std::uint32_t kContextStates = 0;  // two bits per context
inline constexpr std::uint32_t kRunBreak = 1;       // bit c: stop context c
inline constexpr std::uint32_t kInstruction = 3;
inline constexpr std::uint32_t kInstructionContext = 4;
inline constexpr std::uint32_t kBreakControls = 5;
inline constexpr std::uint32_t kResume = 6;    // 1 << c resumes context c
inline constexpr std::uint32_t kData = 7;      // operand and result
inline constexpr std::uint32_t kStatus = 8;    // busy bit, failure code
inline constexpr std::uint32_t kPrologue = 9;  // written before each instruction
inline constexpr std::uint32_t kPrologueValue = 6;
inline constexpr std::uint32_t kBreakOnSync = 0x20;
inline constexpr std::uint32_t kStatusBusy = 0x8;
inline constexpr std::uint32_t kStatusFailure = 0x7;
inline constexpr std::uint32_t kContexts = 16;
}  // namespace debug

// Debug instruction words.
namespace instruction {
inline constexpr std::uint32_t kLoadAddress = 0x41010070;  // the address in the data register
inline constexpr std::uint32_t kLoadWord = 0x01F01000;     // the word there into M0
inline constexpr std::uint32_t kProgramCounter = 0x41000000;
inline constexpr std::uint32_t kWorkerStatus = 0x41000001;
// M register m into the data register: kPutM0 | m << kPutMShift.
inline constexpr std::uint32_t kPutM0 = 0x43008070;
inline constexpr std::uint32_t kPutMShift = 20;
inline constexpr std::uint32_t kPutMField = 0xF << kPutMShift;
}  // namespace instruction

// Tile memory a debug read may address (inclusive).
inline constexpr std::uint32_t kFirstTileAddress = 0x4C000;
inline constexpr std::uint32_t kLastTileAddress = 0xE7FFC;

constexpr std::uint32_t debug_register(std::uint32_t tile, std::uint32_t register_index) {
  return kDebugBase + kDebugStride * tile + 4 * register_index;
}

// --- Tile exceptions ---

// A worker context (1 and above) that stops on an exception reports its
// number in bits 4 to 7 of its status word.
namespace exception {
inline constexpr std::uint32_t kStatusShift = 4;
inline constexpr std::uint32_t kStatusField = 0xF << kStatusShift;

struct Kind {
  std::uint32_t number;
  std::string_view name;
};
inline constexpr std::array<Kind, 16> kKinds{{
    {0, "None"},
    {1, "RetirementBreak"},
    {2, "PatchedBreak0"},
    {3, "PatchedBreak1"},
    {4, "BreakOnSync"},
    {5, "FloatingPoint"},
    {6, "MemoryConflict"},
    {7, "InvalidExchangeConfiguration"},
    {8, "InvalidMemoryAddress"},
    {9, "InvalidOperand"},
    {10, "InvalidProgramCounter"},
    {11, "DataBreak"},
    {12, "InvalidInstruction"},
    {13, "ExchangeError"},
    {14, "MemoryError"},
    {15, "InstructionBreak"},
}};
}  // namespace exception

// --- Timing of the host's waits ---

// Mark, autoloader and completion waits sleep this long between reads;
// tile-debug waits spin without sleeping.
inline constexpr std::chrono::microseconds kPollInterval{100};
inline constexpr std::chrono::seconds kMarkWait{10};
inline constexpr std::chrono::seconds kAutoloaderWait{2};
inline constexpr std::chrono::milliseconds kSpinWait{100};

}  // namespace zuv::simcard::card
