// The host session against the simulated card running the host-exchange
// model: arena, start handshake, calls, failures and release order.
#include "zuv/driver/host_session.hpp"

#include <cerrno>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "simcard/host_exchange_model.hpp"
#include "support/log_capture.hpp"
#include "support/sim_card_test.hpp"
#include "zuv/driver/registers.hpp"

namespace zuv::simcard {
namespace {

using driver::HostSession;
using package::HostCall;
using package::HostExchange;
using package::HostSlice;
using Bytes = std::vector<std::uint8_t>;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::LogCapture;

// Largest 64-bit value, used for file offsets and sizes whose sums overflow.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// The byte expected in output areas the card never writes; the tests below expect output slices to
// hold it before the card runs.
constexpr std::uint8_t kPoison = 0xA5;

// Pages 2 (command word at offset 4), 0 and 1, in that list and attach order:
// at arena offsets 0, 4096 and 8192, the arena ending at 12288.
HostExchange layout() {
  HostExchange host;
  // Appears in the start log as startup_mark=7.
  host.startup_mark = 7;
  host.command_page = 2;
  host.command_offset = 4;
  // Each entry is {page index, size}. Sizes 64 and 100 still take a whole 4096-byte system page
  // each.
  host.pages = {{2, 64}, {0, 100}, {1, 4096}};
  host.attach_order = {2, 0, 1};
  // Each call is {name, command word, phases, input slices, output slices}, and each slice is
  // {page, page offset, file offset, size}. An input's expected length is the furthest file end of
  // its slices, so sum expects 40 bytes.
  host.calls = {
      // out[i] = in[i] + in[8 + i] + in[16 + i] over the 24 bytes the two
      // input slices put at the start of page 0
      {"sum", 0x11, 1, {{0, 0, 0, 16}, {0, 16, 32, 8}}, {{1, 0, 0, 8}}},
      // the application writes nothing; the slice covers file bytes 8..16
      {"sparse", 0x22, 1, {}, {{1, 100, 8, 8}}},
      // one output byte per phase
      {"three", 0x33, 3, {}, {{1, 200, 0, 3}}},
      // input and output share page 0 bytes 52..54
      {"shared", 0x44, 1, {{0, 50, 0, 4}}, {{0, 52, 0, 4}}},
      {"twice", 0x55, 1, {}, {}},
      {"twice", 0x66, 1, {}, {}},
      {"nothing", 0x77, 0, {}, {}},
  };
  return host;
}

class HostSessionTest : public OpenDeviceTest {
 protected:
  // The model is checked and destroyed before the base fixture releases the device and card it
  // runs on.
  void TearDown() override {
    model_reset();
    OpenDeviceTest::TearDown();
  }

  // Checks what the card saw the host do, and gives gs2 its plain answer back.
  void model_reset() {
    // Tests that never set up a model have nothing to check.
    if (model_) {
      EXPECT_THAT(model_->violations(), IsEmpty());
    }
    model_.reset();
  }

  // The card runs the application side of `host`, with the calls of layout().
  HostExchangeModel& card_runs(const HostExchange& host) {
    // Replaces any earlier model on the same card. Handlers are registered by command word,
    // together with their phase count.
    HostExchangeModel& model = model_.emplace(card, host);
    // Reads the 24 input bytes at page 0 offset 0 and writes the 8-byte sum to page 1 offset 0,
    // matching the slices of the sum call.
    model.add_call(0x11, 1, [](std::uint32_t, HostExchangeModel::Pages& pages) {
      const Bytes in = pages.read(0, 0, 24);
      Bytes out(8);
      for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(in[i] + in[8 + i] + in[16 + i]);
      }
      pages.write(1, 0, out);
    });
    // Registered without a handler: the phase completes but nothing is written, so sparse's output
    // slice keeps the marker.
    model.add_call(0x22, 1);
    // Phase p writes 10 + p at page 1 offset 200 + p, which gives three's output 10, 11, 12.
    model.add_call(0x33, 3, [](std::uint32_t phase, HostExchangeModel::Pages& pages) {
      pages.write(1, 200 + phase, Bytes{static_cast<std::uint8_t>(10 + phase)});
    });
    // Captures page 0 bytes 50..56, as the card sees them during the call, into seen.
    model.add_call(0x44, 1, [this](std::uint32_t, HostExchangeModel::Pages& pages) {
      seen = pages.read(0, 50, 6);
    });
    // Only 0x55 is registered, so the second twice call (0x66) has no handler on the card.
    model.add_call(0x55, 1);
    return model;
  }

  // Sets the card up for host, creates and starts a session, then clears the trace so tests see
  // only what follows the start.
  HostSession started(HostExchange host = layout()) {
    card_runs(host);
    HostSession session = HostSession::create(device(), std::move(host));
    session.start();
    card.clear_trace();
    return session;
  }

  std::vector<std::string> registers_and_requests() const {
    return card.trace({TraceKind::Read, TraceKind::Write, TraceKind::Request, TraceKind::Fence});
  }
  // Keeps only accesses to 0x3030, the register the handshake writes and polls
  // (driver::reg::kGs2).
  std::vector<std::string> gs2_accesses() const {
    std::vector<std::string> accesses;
    for (const std::string& text : card.trace({TraceKind::Read, TraceKind::Write})) {
      if (text.find("0x3030") != std::string::npos) accesses.push_back(text);
    }
    return accesses;
  }
  HostExchangeModel& model() { return *model_; }

  Bytes seen;

 private:
  // Empty until card_runs. It is optional so it can be checked and destroyed before the device.
  std::optional<HostExchangeModel> model_;
};

// Produces bytes first, first + 1 and so on, wrapping modulo 256; ascending(40) gives 1..40.
Bytes ascending(std::size_t size, std::uint8_t first = 1) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  return bytes;
}

// --- Creation ---

TEST_F(HostSessionTest, CreationLaysOutAndAllocatesTheArenaWithoutTouchingTheCard) {
  // Only the layout and the arena allocation happen here; attaching waits for start.
  HostSession session = HostSession::create(device(), layout());
  // pages() is ordered by page index, not list order. Page 2 took arena offset 0 because it is
  // listed first.
  EXPECT_THAT(session.pages(), ElementsAre(::testing::Pair(0u, driver::HostPageRange{4096, 100}),
                                           ::testing::Pair(1u, driver::HostPageRange{8192, 4096}),
                                           ::testing::Pair(2u, driver::HostPageRange{0, 64})));
  // The last page, page 1, starts at 8192 and is 4096 bytes long, so the arena is 12288 bytes.
  EXPECT_EQ(session.arena().size(), 12288u);
  EXPECT_THAT(card.trace(),
              ::testing::ElementsAre(::testing::Field(&TraceEvent::text, "map host 12288")));
}

TEST_F(HostSessionTest, CreationRefusesPageSizesThatAreNotPowersOfTwo) {
  // Zero, a negative size and 3000 are all refused, and the power-of-two check comes before any
  // allocation.
  for (const long size : {0L, -4096L, 3000L}) {
    card.set_page_size(size);
    EXPECT_EQ(driver_error_of([&] { HostSession::create(device(), layout()); }).message(),
              "invalid device data: invalid host page size");
  }
  EXPECT_THAT(card.trace(), IsEmpty());
}

TEST_F(HostSessionTest, AnArenaThatCannotBeAllocatedIsAnIoError) {
  HostExchange empty;
  // An exchange with no pages lays out a zero-byte arena, which allocation refuses with EINVAL,
  // just as HostBuffer::create(0) does.
  const auto error = driver_error_of([&] { HostSession::create(device(), empty); });
  EXPECT_EQ(error.kind(), driver::DriverError::Kind::Io);
  EXPECT_EQ(error.message(), "allocate pinned host buffer: Invalid argument");
  // Package validation allows any page size; a page nobody attaches may be of any.
  HostExchange huge = layout();
  // Page 9 follows page 1 at offset 12288, so the arena would be 12288 + 2^62 bytes; the simulated
  // allocation fails with ENOMEM.
  huge.pages.push_back({9, std::uint64_t{1} << 62});
  EXPECT_EQ(driver_error_of([&] { HostSession::create(device(), huge); }).message(),
            "allocate pinned host buffer: Cannot allocate memory");
}

TEST_F(HostSessionTest, AnAttachedPageAbove32BitsIsRefusedBeforeTheArenaIsAllocated) {
  HostExchange host = layout();
  // 64 GiB does not fit the 32-bit size an attach request carries. The check runs at creation,
  // before any memory is requested.
  host.pages[1].size = std::uint64_t{64} << 30;  // page 0, attached second
  EXPECT_EQ(driver_error_of([&] { HostSession::create(device(), host); }).message(),
            "invalid device data: host buffer too large");
  EXPECT_THAT(card.trace(), IsEmpty());  // no memory was asked for
  // The largest size an attach request carries still gets its arena.
  host.pages[1].size = 0xFFFFFFFF;
  // The failed map still records the size that was asked for.
  card.fail_host_map(ENOMEM);
  EXPECT_EQ(driver_error_of([&] { HostSession::create(device(), host); }).message(),
            "allocate pinned host buffer: Cannot allocate memory");
  EXPECT_THAT(card.trace(),
              ElementsAre(::testing::Field(&TraceEvent::text, "map host 4294975488")));
}

// --- Start handshake and release ---

TEST_F(HostSessionTest, StartAttachesThePagesInAttachOrderBetweenTwoHandshakes) {
  LogCapture log;
  // The model is set up before the session is created, so the card side answers the start
  // handshake.
  HostExchangeModel& model = card_runs(layout());
  {
    HostSession session = HostSession::create(device(), layout());
    card.clear_trace();
    session.start();
    // The write 0x3044 = 0x800 comes first and again before each attach. 0x302c is set to 1 before
    // detach-all, and 0x3030 is set to 1 only once all three pages are attached.
    EXPECT_THAT(card.trace({TraceKind::Write, TraceKind::Request}),
                ElementsAre("write 0x3044 = 0x800", "write 0x302c = 0x1", "request detach-all 0",
                            "write 0x3044 = 0x800", "request attach-buffer index=2 size=64",
                            "write 0x3044 = 0x800", "request attach-buffer index=0 size=100",
                            "write 0x3044 = 0x800", "request attach-buffer index=1 size=4096",
                            "write 0x3030 = 0x1"));
    // Pages are attached in attach_order, not in index or list order. Each attach passes the
    // page's own size, not its rounded span.
    EXPECT_THAT(session.attached_pages(), ElementsAre(2u, 0u, 1u));
    // The card reaches page 0 at its arena offset, 4096.
    EXPECT_EQ(card.attached_buffer(0)->data(), session.arena().data() + 4096);
    // The card side ran its attach check exactly once during the start.
    EXPECT_THAT(model.activity(), ElementsAre("attach check"));
    EXPECT_EQ(card.register_value(driver::reg::kGs2), 0u);  // the card answered the acknowledgement
    card.clear_trace();
  }
  // Pages detached newest first, then the arena unmapped.
  EXPECT_THAT(card.trace({TraceKind::Request, TraceKind::Unmap}),
              ElementsAre("request detach-buffer 1", "request detach-buffer 0",
                          "request detach-buffer 2", "unmap host 12288"));
  EXPECT_THAT(log.text(), HasSubstr("starting host exchange session startup_mark=7"));
  EXPECT_THAT(log.text(), HasSubstr("attaching host exchange pages pages=3"));
  EXPECT_THAT(log.text(), HasSubstr("host exchange session started"));
}

// A page one byte longer than a system page takes two: the card sees no
// page attached over another's last byte.
TEST_F(HostSessionTest, APageJustOverASystemPageEndsBeforeTheNextStarts) {
  HostExchange host = layout();
  // Page 0 now ends at 4096 + 4097 = 8193, which rounds up to 12288 for page 1.
  host.pages[1].size = 4097;
  const HostSession session = started(std::move(host));
  EXPECT_EQ(session.pages().at(1).offset, 12288u);
}

TEST_F(HostSessionTest, AFailedAttachDetachesTheAttachedPagesNewestFirst) {
  struct Case {
    std::function<void(SimCard&, HostExchange&)> fault;
    std::string message;
    std::vector<std::string> third_attach;  // the request for the page that fails, if one is sent
  };
  const std::vector<Case> cases = {
      {[](SimCard& card, HostExchange&) { card.fail_attach(3, ENOMEM); },
       "attach host buffer: Cannot allocate memory",
       {"request attach-buffer index=1 size=4096"}},
      {[](SimCard&, HostExchange& host) { host.pages[2].size = 0; },
       "invalid device data: empty host buffer",
       {}},
  };
  card.set_hsp_clear_delay(
      std::chrono::microseconds(0));  // each start's mark is taken before the next start
  for (const Case& c : cases) {
    HostExchange host = layout();
    // The first case fails the third attach request, the one for page 1. The second case empties
    // page 1 (third in the list), so the size check fails before its request is sent.
    c.fault(card, host);
    HostSession session = HostSession::create(device(), std::move(host));
    card.clear_trace();
    EXPECT_EQ(driver_error_of([&] { session.start(); }).message(), c.message);
    std::vector<std::string> requests = {"request detach-all 0",
                                         "request attach-buffer index=2 size=64",
                                         "request attach-buffer index=0 size=100"};
    requests.insert(requests.end(), c.third_attach.begin(), c.third_attach.end());
    // The two pages that were attached are detached newest first, leaving the session unattached.
    requests.insert(requests.end(), {"request detach-buffer 0", "request detach-buffer 2"});
    EXPECT_THAT(card.trace({TraceKind::Request}), ElementsAreArray(requests));
    EXPECT_THAT(session.attached_pages(), IsEmpty());
    card.clear_trace();
    // A call on an unattached session fails without touching the card.
    EXPECT_EQ(driver_error_of([&] { session.invoke("nothing", {}); }).message(),
              "invalid device data: host session not attached");
    EXPECT_THAT(card.trace(), IsEmpty());
  }
}

TEST_F(HostSessionTest, AnAttachOrderEntryWithoutAPageKeepsThePagesAttachedSoFar) {
  HostExchange host = layout();
  // Page 7 is not in pages, so start fails after page 2 is attached and before page 0.
  host.attach_order = {2, 7, 0};
  {
    HostSession session = HostSession::create(device(), std::move(host));
    EXPECT_EQ(driver_error_of([&] { session.start(); }).message(),
              "invalid device data: missing host page 7");
    EXPECT_THAT(session.attached_pages(), ElementsAre(2u));
    card.clear_trace();
  }
  // Page 2, attached before the missing entry was reached, was not detached by start; destroying
  // the session detaches it.
  EXPECT_THAT(card.trace({TraceKind::Request}), ElementsAre("request detach-buffer 2"));
}

TEST_F(HostSessionTest, StartFailuresAreReturnedUnchanged) {
  card.set_hsp_clear_delay(
      std::chrono::microseconds(0));  // the first start's mark is taken before the second
  {
    HostSession session = HostSession::create(device(), layout());
    // Detach-all is start's first driver request, and its failure comes back with its own message,
    // not wrapped.
    card.fail_request(driver::request::kDetachAllBuffers, -1, EIO);
    EXPECT_EQ(driver_error_of([&] { session.start(); }).message(),
              "detach all host buffers: Input/output error");
  }
  HostSession session = HostSession::create(device(), layout());
  // With 0x3030 held at 1, start's wait for 0 times out and no page stays attached.
  card.stick_register(driver::reg::kGs2, 1);  // the card never asks for the host
  const auto error = driver_error_of([&] { session.start(); });
  EXPECT_EQ(error.message(), "device timeout: HSP register 0x3030: expected 0, observed 1");
  EXPECT_THAT(session.attached_pages(), IsEmpty());
}

// --- Calls ---

TEST_F(HostSessionTest, ACallMovesItsInputInAndItsOutputOut) {
  LogCapture log;
  HostSession session = started();
  Bytes input = ascending(40);
  // Inputs are copied into page 0, the call runs one phase, and the 8 output bytes are read from
  // page 1 offset 0. For example, out[0] = 1 + 9 + 33 = 43.
  const driver::HostBytes output = session.invoke("sum", input);
  // in[i] = i + 1 for file bytes 0..16, then file bytes 32..40 (33..40) at page offset 16
  EXPECT_THAT(output, ElementsAre(1 + 9 + 33, 2 + 10 + 34, 3 + 11 + 35, 4 + 12 + 36, 5 + 13 + 37,
                                  6 + 14 + 38, 7 + 15 + 39, 8 + 16 + 40));
  // The command word, little-endian at the command offset of the command page.
  EXPECT_THAT(Bytes(reinterpret_cast<const std::uint8_t*>(session.arena().data()) + 4,
                    reinterpret_cast<const std::uint8_t*>(session.arena().data()) + 8),
              ElementsAre(0x11, 0, 0, 0));
  // Wait for the card's request, acknowledge (read back), wait for its answer.
  EXPECT_THAT(gs2_accesses(),
              ElementsAre("read 0x3030 = 0x0", "write 0x3030 = 0x1", "read 0x3030 = 0x1",
                          "read 0x3030 = 0x1", "read 0x3030 = 0x0"));
  // The model saw exactly one phase of command 0x11, which the log shows in decimal as command=17.
  EXPECT_THAT(model().activity(), ElementsAre("attach check", "call 0x11 phase 0/1"));
  EXPECT_THAT(log.text(),
              HasSubstr("invoking host exchange call call=\"sum\" command=17 phases=1"));
  EXPECT_THAT(log.text(), HasSubstr("host exchange call completed call=\"sum\" output_bytes=8"));
}

TEST_F(HostSessionTest, InputOfTheWrongLengthOrAnUnknownNameFailsBeforeAnythingMoves) {
  HostSession session = started();
  struct Case {
    const char* call;
    std::size_t input;
    std::string message;
  };
  // The input length must equal the furthest file end of the call's input slices exactly, and
  // names match case-sensitively.
  const std::vector<Case> cases = {
      {"sum", 39, "invalid device data: sum expects 40 bytes"},
      {"sum", 41, "invalid device data: sum expects 40 bytes"},
      {"nothing", 4, "invalid device data: nothing expects 0 bytes"},
      {"Sum", 40, "invalid device data: unknown host call Sum"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(driver_error_of([&] { session.invoke(c.call, ascending(c.input)); }).message(),
              c.message);
  }
  // Nothing was copied or signalled: no register access, no request, and the arena is still all
  // zero.
  EXPECT_THAT(registers_and_requests(), IsEmpty());
  EXPECT_THAT(session.arena(), Each(std::byte{0}));
}

TEST_F(HostSessionTest, OutputsCoverOnlyTheirSlicesAndUnwrittenAreasReadAsTheMarker) {
  HostSession session = started();
  // The output is 16 bytes long, the sparse slice's file end. Bytes 0..8, which no slice covers,
  // stay zero; bytes 8..16 hold the marker the card never overwrote.
  const driver::HostBytes output = session.invoke("sparse", {});
  EXPECT_THAT(output, ElementsAre(0, 0, 0, 0, 0, 0, 0, 0, kPoison, kPoison, kPoison, kPoison,
                                  kPoison, kPoison, kPoison, kPoison));
}

TEST_F(HostSessionTest, InputsAreCopiedBeforeOutputsAreMarked) {
  HostSession session = started();
  // Input bytes 1..4 go to page 0 offsets 50..53, then marking the output slice at 52..55
  // overwrites the 3 and the 4.
  const driver::HostBytes output = session.invoke("shared", Bytes{1, 2, 3, 4});
  // Page 0 bytes 50..56 as the card saw them: input, then the output area over it.
  EXPECT_THAT(seen, ElementsAre(1, 2, kPoison, kPoison, kPoison, kPoison));
  // The 0x44 handler only reads, so the whole output is still the marker.
  EXPECT_THAT(output, Each(kPoison));
}

TEST_F(HostSessionTest, TheFirstCallOfANameRuns) {
  HostSession session = started();
  session.invoke("twice", {});
  // Only 0x55 ran; the later call of the same name is never used.
  EXPECT_THAT(model().activity(), ElementsAre("attach check", "call 0x55 phase 0/1"));
}

TEST_F(HostSessionTest, EveryPhaseIsOneWaitAcknowledgeWaitHandshake) {
  HostSession session = started();
  // Each of the three phases makes one handshake, so 0x3030 is written with 1 three times.
  EXPECT_THAT(session.invoke("three", {}), ElementsAre(10, 11, 12));
  const auto writes = card.trace({TraceKind::Write});
  EXPECT_EQ(std::count(writes.begin(), writes.end(), "write 0x3030 = 0x1"), 3);
  EXPECT_THAT(model().activity(), ElementsAre("attach check", "call 0x33 phase 0/3",
                                              "call 0x33 phase 1/3", "call 0x33 phase 2/3"));
  // Calls follow one another; the card reads each call's command word anew.
  EXPECT_THAT(session.invoke("sum", ascending(40)), ::testing::SizeIs(8));
}

TEST_F(HostSessionTest, ACallWithoutPhasesMakesNoHandshake) {
  HostSession session = started();
  // With zero phases, nothing on 0x3030 is waited for, written or read.
  EXPECT_THAT(session.invoke("nothing", {}), IsEmpty());
  EXPECT_THAT(gs2_accesses(), IsEmpty());
}

TEST_F(HostSessionTest, AMissingAcknowledgementFailsWithItsPhaseAndLeavesTheSessionAttached) {
  HostSession session = started();
  // The card stops answering in phase 1 of command 0x33.
  model().stall(0x33, 1);
  // The timeout is nested under the call name and the phase, with phases numbered from 0.
  EXPECT_EQ(
      driver_error_of([&] { session.invoke("three", {}); }).message(),
      "device timeout: host call three phase 1/3: device timeout: HSP register 0x3030: expected 0, observed 1");
  // A failed call does not detach: the pages stay attached, in attach order.
  EXPECT_THAT(session.attached_pages(), ElementsAre(2u, 0u, 1u));
  // The card still owes its answer: the next call's first wait times out as it is.
  EXPECT_EQ(driver_error_of([&] { session.invoke("sum", ascending(40)); }).message(),
            "device timeout: HSP register 0x3030: expected 0, observed 1");
}

TEST_F(HostSessionTest, AnEmptyAttachOrderCountsAsAttached) {
  HostExchange host = layout();
  // The session is never started, yet invoke accepts it because there is nothing to attach.
  host.attach_order.clear();
  HostSession session = HostSession::create(device(), std::move(host));
  // The call has no phases, so it needs no model and makes no handshake.
  EXPECT_THAT(session.invoke("nothing", {}), IsEmpty());
}

// A description that never went through package validation: every slice sum
// is checked and every slice must lie in the arena before anything moves.
TEST_F(HostSessionTest, UnvalidatedSlicesAreRefusedBeforeAnythingMoves) {
  struct Case {
    std::function<void(HostExchange&)> edit;
    std::string message;
  };
  // Puts the bad call first, so host.calls.front().name gives its name.
  const auto call = [](HostExchange& host, std::vector<HostSlice> inputs,
                       std::vector<HostSlice> outputs) {
    host.calls.insert(host.calls.begin(),
                      HostCall{"bad", 0x99, 1, std::move(inputs), std::move(outputs)});
  };
  const std::vector<Case> cases = {
      {[&](HostExchange& h) {
         // kMax - 7 + 16 wraps past 2^64.
         call(h, {{0, 0, kMax - 7, 16}}, {});
       },
       "invalid device data: host call bad input slice 0: file offset 18446744073709551608 plus size 16 overflows"},
      {[&](HostExchange& h) {
         // Slice 1 is the one reported, with offset kMax plus size 1.
         call(h, {}, {{1, 0, 0, 8}, {1, 0, kMax, 1}});
       },
       "invalid device data: host call bad output slice 1: file offset 18446744073709551615 plus size 1 overflows"},
      {[&](HostExchange& h) {
         // Page 1 sits at arena offset 8192, so offset 4000 plus 97 ends at 12289, one byte past
         // the 12288-byte arena.
         call(h, {{1, 4000, 0, 97}}, {});
       },
       "invalid device data: host call bad input slice 0 lies outside the page arena"},
      {[&](HostExchange& h) {
         // Page 2 sits at arena offset 0, and adding offset kMax puts the slice outside the arena.
         call(h, {}, {{2, kMax, 0, 2}});
       },
       "invalid device data: host call bad output slice 0 lies outside the page arena"},
      {[&](HostExchange& h) { h.command_offset = 12286; },
       "invalid device data: host call command word lies outside the page arena"},
      // Output sizes memory cannot hold: beyond any allocator, and beyond the
      // largest vector.
      {[&](HostExchange& h) {
         // An output length of 2^50 + 8 passes the range checks but cannot be allocated.
         call(h, {}, {{1, 0, std::uint64_t{1} << 50, 8}});
       },
       "allocate host call output: Cannot allocate memory"},
      {[&](HostExchange& h) {
         // An output length of kMax - 8 + 8 = kMax exceeds the largest vector.
         call(h, {}, {{1, 0, kMax - 8, 8}});
       },
       "allocate host call output: Cannot allocate memory"},
  };
  for (const Case& c : cases) {
    HostExchange host = layout();
    c.edit(host);
    // The name is read before host is copied into the session.
    const std::string name = host.calls.front().name;
    // Optional so that each case's session is destroyed, and its pages detached, before the model
    // is checked and replaced.
    std::optional<HostSession> session;
    session.emplace(started(host));
    EXPECT_EQ(driver_error_of([&] { session->invoke(name, {}); }).message(), c.message);
    // The checks run before any copy, handshake or register access.
    EXPECT_THAT(registers_and_requests(), IsEmpty());
    EXPECT_THAT(session->arena(), Each(std::byte{0}));
    session.reset();
    model_reset();
  }
}

TEST_F(HostSessionTest, MissingPagesAreNamedByTheCopies) {
  struct Case {
    std::function<void(HostExchange&)> edit;
    std::string message;
  };
  // Page 9 does not exist. Start still succeeds because page 9 is not in attach_order, and invoke
  // then names which copy lacks its page.
  const std::vector<Case> cases = {
      {[](HostExchange& h) { h.calls[0].inputs[1].page = 9; },
       "invalid device data: missing input page"},
      {[](HostExchange& h) { h.calls[0].outputs[0].page = 9; },
       "invalid device data: missing output page"},
      {[](HostExchange& h) { h.command_page = 9; }, "invalid device data: missing command page"},
  };
  for (const Case& c : cases) {
    HostExchange host = layout();
    c.edit(host);
    std::optional<HostSession> session;
    session.emplace(started(host));
    EXPECT_EQ(driver_error_of([&] { session->invoke("sum", ascending(40)); }).message(), c.message);
    // The missing page is found before anything is written to the card or requested from the
    // driver.
    EXPECT_THAT(card.trace({TraceKind::Read, TraceKind::Write, TraceKind::Request}), IsEmpty());
    session.reset();
    model_reset();
  }
}

}  // namespace
}  // namespace zuv::simcard
