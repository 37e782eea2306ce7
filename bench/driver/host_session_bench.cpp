// One host call moving large slices through a session on the simulated card:
// the input copy, the output marking and the output copy of every call. The
// card's handshake costs a few register accesses per call; the slices'
// sizes set the work.
#include <benchmark/benchmark.h>

#include <vector>

#include "simcard/host_exchange_model.hpp"
#include "simcard/sim_card.hpp"
#include "zuv/driver/device.hpp"
#include "zuv/driver/host_session.hpp"

namespace {

using namespace zuv;

// Input on page 1, output on page 2, the command word on page 0.
package::HostExchange exchange(std::uint64_t slice_bytes) {
  package::HostExchange host;
  host.pages = {{0, 64}, {1, slice_bytes}, {2, slice_bytes}};
  host.attach_order = {0, 1, 2};
  host.calls = {{"copy", 1, 1, {{1, 0, 0, slice_bytes}}, {{2, 0, 0, slice_bytes}}}};
  return host;
}

void invoke_large_slices(benchmark::State& state) {
  const auto slice_bytes = static_cast<std::uint64_t>(state.range(0));
  simcard::SimCard card;
  simcard::HostExchangeModel model(card, exchange(slice_bytes));
  model.add_call(1, 1);
  driver::Device device = driver::Device::open(card, simcard::SimCard::kNodePath);
  driver::HostSession session = driver::HostSession::create(device, exchange(slice_bytes));
  session.start();
  const std::vector<std::uint8_t> input(slice_bytes, 0x3C);

  for (auto _ : state) {
    const driver::HostBytes output = session.invoke("copy", input);
    benchmark::DoNotOptimize(output.data());
    card.clear_trace();  // keeps the card's record from growing with the iterations
  }
  if (!model.violations().empty()) state.SkipWithError(model.violations().front().c_str());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * slice_bytes * 2));
}

BENCHMARK(invoke_large_slices)->ArgName("slice_bytes")->Arg(4096)->Arg(1 << 20)->Arg(16 << 20);

}  // namespace
