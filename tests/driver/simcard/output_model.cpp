/*
 * Stands in for an output application on the simulated card by taking over the card's gs1 and gs2
 * write reactions and passing every write on to the tile loader, except a stalled gs2 write. The
 * application starts at the first gs1 mark 1 seen while the tile loader is Running. From then on,
 * gs2 writes are counted as credits. When the running total equals external_syncs_, host buffer 0
 * is filled with pattern().
 */
#include "simcard/output_model.hpp"

#include <fmt/format.h>

#include "simcard/card_protocol.hpp"
#include "simcard/sim_card.hpp"

namespace zuv::simcard {
namespace {

using namespace std::chrono_literals;

constexpr Duration kReadyDelay = 80us;

}  // namespace

// on_write replaces the handlers SimCard installed for these registers, so the tile loader only
// sees these writes through the calls below.
OutputModel::OutputModel(SimCard& card, std::uint32_t external_syncs)
    : card_(card), external_syncs_(external_syncs) {
  card_.on_write(card::kGs1, [this](std::uint32_t value) { gs1_written(value); });
  card_.on_write(card::kGs2, [this](std::uint32_t value) { gs2_written(value); });
  // Its start-up mark comes before the host writes 0x3044 for its attachments.
  card_.tile_loader().start_without_prelude();
}

// The stage is compared before and after forwarding to catch the write that moves the tile loader
// into Running.
void OutputModel::gs1_written(std::uint32_t value) {
  const auto before = card_.tile_loader().stage();
  card_.tile_loader().gs1_written(value);
  if (before != TileLoaderModel::Stage::Running) {
    // Released: busy until the host starts it.
    if (card_.tile_loader().stage() == TileLoaderModel::Stage::Running)
      card_.set_register(card::kGs2, 1);
    return;
  }
  // Only mark 1 starts the application, and only once. Later marks are forwarded and otherwise
  // ignored.
  if ((value & card::kMarkMask) != 1 || started_) return;
  started_ = true;
  if (!never_ready_) card_.after(kReadyDelay, [this] { card_.set_register(card::kGs2, 0); });
}

void OutputModel::gs2_written(std::uint32_t value) {
  // Before the start mark, gs2 belongs to the tile loader's protocol and earns no credit.
  if (!started_) return card_.tile_loader().gs2_written(value);
  gs2_writes_.push_back(value);
  // With stall_gs2_write(2), the second write after the start mark is recorded but earns no credit
  // and never reaches the tile loader. An empty optional never equals a size.
  if (stalled_write_ == gs2_writes_.size()) return;
  credits_ += value;
  // The test is equality, so with external_syncs_ 3 the writes 1, 1, 1 fill the buffer at the
  // third. A zero write after that cannot fill it again.
  if (value != 0 && credits_ == external_syncs_) {
    const auto output = card_.attached_buffer(0);
    if (!output) {
      card_.violation("output application finished without host buffer 0 attached");
    } else {
      for (std::size_t at = 0; at < output->size(); ++at) (*output)[at] = std::byte{pattern(at)};
      output_written_ = true;
    }
  }
  card_.tile_loader().gs2_written(value);
}

}  // namespace zuv::simcard
