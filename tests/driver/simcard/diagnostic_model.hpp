#pragma once
// A diagnostic application on the simulated card. From its release every
// context 0 to 6 of its tiles runs; the host's start mark on gs1 (after the
// credits it preloads into gs2) starts it, and once the credits are taken it
// stores its results and its completion word and stops context 0 of the
// completion tile (state 3). Switches make it never complete, stop without
// completing, trap before storing the completion word, or leave contexts
// stopped with exceptions.
#include <cstdint>
#include <optional>
#include <vector>

#include "zuv/driver/platform.hpp"

namespace zuv::simcard {

class SimCard;

class DiagnosticModel {
 public:
  enum class Outcome {
    Completes,           // completion word 1, context 0 of the completion tile in state 3
    NeverCompletes,      // the completion tile keeps running
    StopsUncompleted,    // context 0 of the completion tile stops in state 2
    TrapsBeforeStoring,  // state 3, completion word still 0
  };

  struct StoppedContext {
    std::uint16_t tile = 0;
    std::uint32_t context = 0;
    std::uint32_t state = 2;
    std::uint32_t pc = 0;
    std::uint32_t worker_status = 0;
    std::uint32_t m1 = 0;
    std::uint32_t m15 = 0;
  };

  // Takes over the card's reactions to gs1 and gs2 (passing them on to the
  // tile loader).
  DiagnosticModel(SimCard& card, std::uint16_t completion_tile, std::uint32_t completion_address);

  void set_outcome(Outcome outcome) { outcome_ = outcome; }
  // A word the application stores when it completes.
  void store_result(std::uint16_t tile, std::uint32_t address, std::uint32_t value) {
    results_.push_back({tile, address, value});
  }
  // A context the application leaves stopped as soon as it starts.
  void stop_context(const StoppedContext& stopped) { stopped_.push_back(stopped); }

  // When the application was started and completed (virtual time since the
  // card's start), if it was.
  std::optional<driver::Duration> started_at() const { return started_at_; }
  std::optional<driver::Duration> completed_at() const { return completed_at_; }

 private:
  struct Result {
    std::uint16_t tile;
    std::uint32_t address;
    std::uint32_t value;
  };

  void gs1_written(std::uint32_t value);
  void released();
  void start();
  void await_credits();
  void complete();

  SimCard& card_;
  std::uint16_t completion_tile_;
  std::uint32_t completion_address_;
  Outcome outcome_ = Outcome::Completes;
  std::vector<Result> results_;
  std::vector<StoppedContext> stopped_;
  bool credits_written_ = false;  // gs2 written since the release
  std::optional<driver::Duration> started_at_;
  std::optional<driver::Duration> completed_at_;
};

}  // namespace zuv::simcard
