#pragma once
// The control requests of the card's kernel driver and the records passed
// with them. The numbers are the driver's own and are used exactly as they
// are: the size field of a number does not always match its record.
#include <array>
#include <cstddef>
#include <cstdint>

namespace zuv::driver {

namespace request {
inline constexpr std::uint64_t kAttach = 0xC008ED0A;          // value 0
inline constexpr std::uint64_t kSetId = 0xC008ED0E;           // value 0
inline constexpr std::uint64_t kAttachBuffer = 0xC008ED0B;    // AttachBufferData*
inline constexpr std::uint64_t kDetachBuffer = 0xC008ED0C;    // value: buffer index
inline constexpr std::uint64_t kDetachAllBuffers = 0xED12;    // value 0
inline constexpr std::uint64_t kMailbox = 0xC008ED1F;         // MailboxArgument*
inline constexpr std::uint64_t kStopMonitoring = 0xED22;      // value 0
inline constexpr std::uint64_t kStartMonitoring = 0xED23;     // value 0
inline constexpr std::uint64_t kAccumulateErrors = 0xED24;    // value 0
inline constexpr std::uint64_t kNotifyReset = 0x4004ED2D;     // value 0
inline constexpr std::uint64_t kSetSecondaryId = 0x4008ED2F;  // u32* holding 0
}  // namespace request

struct AttachBufferData {
  std::uint32_t index;    // the buffer index the card addresses the memory by
  std::uint32_t size;     // bytes, not 0
  std::uint64_t address;  // host virtual address of the first byte
};
static_assert(sizeof(AttachBufferData) == 16 && offsetof(AttachBufferData, size) == 4 &&
              offsetof(AttachBufferData, address) == 8);

struct MailboxMessage {
  std::array<std::uint32_t, 5> words{};
  friend bool operator==(const MailboxMessage&, const MailboxMessage&) = default;
};
static_assert(sizeof(MailboxMessage) == 20);

struct MailboxArgument {
  std::uint64_t sent;      // address of the request, read by the driver
  std::uint64_t received;  // address of the response, written by the driver
};
static_assert(sizeof(MailboxArgument) == 16 && offsetof(MailboxArgument, received) == 8);

}  // namespace zuv::driver
