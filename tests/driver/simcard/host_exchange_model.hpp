#pragma once
// The application side of the host-exchange protocol, running on the
// simulated card. The host's credits are its writes of 1 to gs2: the first
// one (the start handshake's acknowledgement) has the card check the host
// buffers it was given against the description's attach order; every later
// one is one phase of a call, whose command word the card reads from the
// command page when the call's first phase begins, after a memory fence and
// with the call's output areas filled with the marker byte. A phase runs the test's
// handler for that command word, which reads input pages and writes output
// pages, and the card then clears gs2 to 0 after its usual HSP delay.
//
// What the host does wrong is listed in violations(); what the card did, in
// activity().
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "simcard/sim_card.hpp"
#include "zuv/package/model.hpp"

namespace zuv::simcard {

class HostExchangeModel {
 public:
  // The byte the host fills a call's output areas with before the call.
  static constexpr std::byte kOutputMarker{0xA5};

  // The host pages as the card reaches them: through the host buffers
  // attached under their page indices.
  class Pages {
   public:
    std::vector<std::uint8_t> read(std::uint32_t page, std::uint64_t offset,
                                   std::uint64_t size) const;
    void write(std::uint32_t page, std::uint64_t offset, std::span<const std::uint8_t> bytes);

   private:
    friend class HostExchangeModel;
    explicit Pages(HostExchangeModel& model) : model_(model) {}
    std::span<std::byte> area(std::uint32_t page, std::uint64_t offset, std::uint64_t size) const;
    HostExchangeModel& model_;
  };
  using Handler = std::function<void(std::uint32_t phase, Pages& pages)>;

  // Takes over the card's answer to gs2 until destroyed, then gives it back
  // to the card's tile loader.
  HostExchangeModel(SimCard& card, package::HostExchange layout);
  ~HostExchangeModel();
  HostExchangeModel(const HostExchangeModel&) = delete;
  HostExchangeModel& operator=(const HostExchangeModel&) = delete;

  // What the application does for `command`: `phases` phases, each running
  // `handler` (none: the phases only answer).
  void add_call(std::uint32_t command, std::uint32_t phases, Handler handler = {});
  // The card runs this phase of this command but never clears gs2 after it.
  void stall(std::uint32_t command, std::uint32_t phase) { stalls_.emplace(command, phase); }

  const std::vector<std::string>& violations() const { return violations_; }
  // "attach check", "call 0x11 phase 0/2", ... in the order they happened.
  const std::vector<std::string>& activity() const { return activity_; }

 private:
  struct Call {
    std::uint32_t phases = 0;
    Handler handler;
  };

  void credit(std::uint32_t value);
  void check_attachment();
  void run_phase();
  void check_outputs_marked();
  void violation(std::string text);

  SimCard& card_;
  package::HostExchange layout_;
  std::map<std::uint32_t, Call> calls_;
  std::set<std::pair<std::uint32_t, std::uint32_t>> stalls_;
  bool attach_checked_ = false;
  bool start_reported_ = false;
  // The call in progress, and its next phase (0: the next credit starts a call).
  std::uint32_t command_ = 0;
  std::uint32_t next_phase_ = 0;
  std::vector<std::string> violations_;
  std::vector<std::string> activity_;
};

}  // namespace zuv::simcard
