/*
 * Simulates a diagnostic application that is driven by the host's writes to gs1 and gs2. The
 * constructor takes over both registers and forwards each write to the tile loader. The gs1 write
 * that moves the loader into Running releases the tiles, and a later start mark on gs1 starts the
 * application. Once started, it polls gs2 until the host's credits are taken, waits for its work
 * time, and then stores its results and the state chosen by outcome_.
 */
#include "simcard/diagnostic_model.hpp"

#include "simcard/card_protocol.hpp"
#include "simcard/sim_card.hpp"

namespace zuv::simcard {
namespace {

using namespace std::chrono_literals;

// The contexts 0 to 6 of each loaded tile that are set running at release.
constexpr std::uint32_t kAppContexts = 7;
// Both durations are virtual card time, scheduled through card_.after.
constexpr Duration kCreditPoll = 10us;
constexpr Duration kWorkTime = 300us;

}  // namespace

DiagnosticModel::DiagnosticModel(SimCard& card, std::uint16_t completion_tile,
                                 std::uint32_t completion_address)
    : card_(card), completion_tile_(completion_tile), completion_address_(completion_address) {
  card_.on_write(card::kGs1, [this](std::uint32_t value) { gs1_written(value); });
  card_.on_write(card::kGs2, [this](std::uint32_t value) {
    // Only gs2 writes made after the loader reaches Running count as the application's credits.
    if (card_.tile_loader().stage() == TileLoaderModel::Stage::Running) credits_written_ = true;
    card_.tile_loader().gs2_written(value);
  });
}

void DiagnosticModel::gs1_written(std::uint32_t value) {
  // The stage is read before forwarding, so that the write which causes the transition to Running
  // can be told apart from writes made after it.
  const auto before = card_.tile_loader().stage();
  card_.tile_loader().gs1_written(value);
  if (before != TileLoaderModel::Stage::Running) {
    if (card_.tile_loader().stage() == TileLoaderModel::Stage::Running) released();
    return;
  }
  // Only the first start mark starts the application; started_at_ makes any later marks do
  // nothing.
  if ((value & card::kMarkMask) == 1 && !started_at_) start();
}

void DiagnosticModel::released() {
  for (const auto& [tile, loaded] : card_.tile_loader().tiles()) {
    for (std::uint32_t context = 0; context < kAppContexts; ++context) {
      card_.tile_debug().set_context_state(static_cast<std::uint16_t>(tile), context, 1);
    }
  }
}

void DiagnosticModel::start() {
  started_at_ = card_.elapsed();
  // The violation is recorded, but the application still starts.
  if (!credits_written_) card_.violation("diagnostic started without its credits written to gs2");
  TileDebugModel& tiles = card_.tile_debug();
  // Stopped contexts overwrite the running state that released() gave them.
  for (const auto& stopped : stopped_) {
    tiles.set_context_state(stopped.tile, stopped.context, stopped.state);
    tiles.set_program_counter(stopped.tile, stopped.context, stopped.pc);
    tiles.set_worker_status(stopped.tile, stopped.context, stopped.worker_status);
    tiles.set_m_register(stopped.tile, stopped.context, 1, stopped.m1);
    tiles.set_m_register(stopped.tile, stopped.context, 15, stopped.m15);
  }
  await_credits();
}

// The application synchronizes once per credit before it does its work.
void DiagnosticModel::await_credits() {
  card_.after(kCreditPoll, [this] {
    // Worked example: if gs2's mark is cleared 35us after start, the polls run at 10, 20, 30 and
    // 40us, and completion comes at 340us.
    if ((card_.register_value(card::kGs2) & card::kMarkMask) != 0) return await_credits();
    card_.after(kWorkTime, [this] { complete(); });
  });
}

void DiagnosticModel::complete() {
  TileDebugModel& tiles = card_.tile_debug();
  // Results are stored for every outcome, before the completion word and state are decided.
  for (const auto& result : results_) tiles.set_word(result.tile, result.address, result.value);
  switch (outcome_) {
    case Outcome::Completes:
      // Only this outcome writes the completion word and records completed_at_.
      tiles.set_word(completion_tile_, completion_address_, 1);
      tiles.set_context_state(completion_tile_, 0, 3);
      completed_at_ = card_.elapsed();
      break;
    case Outcome::NeverCompletes:
      break;
    case Outcome::StopsUncompleted:
      tiles.set_context_state(completion_tile_, 0, 2);
      break;
    case Outcome::TrapsBeforeStoring:
      tiles.set_context_state(completion_tile_, 0, 3);
      break;
  }
}

}  // namespace zuv::simcard
