/*
 * Tests the logger's text and JSON line formats, span nesting, colour codes, UTF-8 repair,
 * per-target level filters and environment parsing. Capture builds a ScopedLogger that writes into
 * a string stream with a fixed clock, so every line carries the same timestamp and can be compared
 * byte for byte. Spans opened in a scope add their name and fields to the events logged inside it,
 * outermost first, and stop doing so when the scope ends.
 */
#include "zuv/common/log.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace zuv::log {
namespace {

using std::chrono::microseconds;
using std::chrono::seconds;

// 2021-01-02T03:04:05.000006Z
const auto kTime = std::chrono::system_clock::time_point{seconds(1609556645) + microseconds(6)};
// The fixed clock's time, in UTC with six fractional digits. Every text line starts with it.
constexpr const char* kStamp = "2021-01-02T03:04:05.000006Z";

struct Capture {
  // The default filter is Filter::info(), so debug and trace events are dropped unless a test
  // passes another filter.
  explicit Capture(Format format, bool color = false, Filter filter = Filter::info()) {
    Config config;
    config.format = format;
    config.color = color;
    config.filter = std::move(filter);
    config.sink = &out;
    // Every event reads this fixed time, which keeps the expected output independent of the real
    // clock.
    config.clock = [] { return kTime; };
    // `out` is declared before `logger`, so members are destroyed in reverse order and the logger
    // goes first, before the stream it writes to.
    logger = std::make_unique<ScopedLogger>(std::move(config));
  }
  std::ostringstream out;
  std::unique_ptr<ScopedLogger> logger;
};

// One field of each kind: an unsigned integer, a signed integer, a bool, a string that needs
// escaping, and a Shown value written as it is.
Fields typed_fields() {
  Fields fields;
  fields.emplace_back("tile", std::uint16_t{3});
  fields.emplace_back("delta", -4);
  fields.emplace_back("ok", true);
  fields.emplace_back("name", "a \"b\"\n");
  fields.emplace_back("shown", Shown{"Tile(3)"});
  return fields;
}

TEST(LogText, WritesTimestampLevelSpanMessageAndFieldsInOrder) {
  Capture capture(Format::Text);
  {
    // The span lives only for this block, so the later event has no span prefix.
    Span span(Level::Info, "zuv_stack", "command", {{"command", "exchange-plan"}});
    info("zuv_exchange", "planned", typed_fields());
  }
  info("zuv_stack", "outside");
  // A text line is the timestamp, the level right-aligned to five columns, the span prefix ending
  // in a colon, the message, then the fields in insertion order. Strings are quoted with escapes,
  // while Shown text is written unquoted.
  EXPECT_EQ(capture.out.str(),
            std::string(kStamp) +
                "  INFO command{command=\"exchange-plan\"}: planned tile=3 delta=-4 ok=true "
                "name=\"a \\\"b\\\"\\n\" shown=Tile(3)\n" +
                kStamp + "  INFO outside\n");
}

TEST(LogText, PadsLevelsToFiveColumnsAndNestsSpansOutermostFirst) {
  Capture capture(Format::Text, false, *Filter::parse("trace"));
  Span outer(Level::Info, "zuv_stack", "command", {{"command", "load"}});
  // The inner spans are at debug level and still appear, because the filter allows trace.
  Span inner(Level::Debug, "zuv_driver", "batch", {{"index", 2}});
  // A span without fields is written as just its name.
  Span bare(Level::Debug, "zuv_driver", "bare");
  const std::pair<Level, const char*> levels[] = {{Level::Trace, "TRACE"},
                                                  {Level::Debug, "DEBUG"},
                                                  {Level::Info, " INFO"},
                                                  {Level::Warn, " WARN"},
                                                  {Level::Error, "ERROR"}};
  std::string expected;
  for (const auto& [level, text] : levels) {
    event(level, "zuv_driver", "m");
    // Every level is padded to five columns. The spans appear outermost first, joined by colons.
    expected +=
        std::string(kStamp) + " " + text + " command{command=\"load\"}:batch{index=2}:bare: m\n";
  }
  EXPECT_EQ(capture.out.str(), expected);
}

TEST(LogText, ColoursLevelBoldsSpanNamesAndBracesDimsTimestampAndSeparators) {
  Capture capture(Format::Text, true);
  Span span(Level::Info, "zuv_stack", "command", {{"command", "x"}});
  info("zuv_stack", "starting command", {{"n", 1}});
  // Standard terminal escape codes, each followed by reset (0): dim (2) for the timestamp, = and
  // :, green (32) for INFO, bold (1) for span names and braces, italic (3) for field names.
  EXPECT_EQ(
      capture.out.str(),
      "\x1b[2m" + std::string(kStamp) +
          "\x1b[0m \x1b[32m INFO\x1b[0m "
          "\x1b[1mcommand\x1b[0m\x1b[1m{\x1b[0m\x1b[3mcommand\x1b[0m\x1b[2m=\x1b[0m\"x\""
          "\x1b[1m}\x1b[0m\x1b[2m:\x1b[0m starting command \x1b[3mn\x1b[0m\x1b[2m=\x1b[0m1\n");
}

TEST(LogText, ReplacesInvalidUtf8AndEscapesControlCharacters) {
  Capture capture(Format::Text);
  info("zuv_stack", "bad \xFF", {{"path", "a\xC3\x28\x1b"}, {"shown", Shown{"\xFE"}}});
  EXPECT_EQ(capture.out.str(), std::string(kStamp) +
                                   "  INFO bad \xEF\xBF\xBD path=\"a\xEF\xBF\xBD(\\u{1b}\" "
                                   "shown=\xEF\xBF\xBD\n");
}

TEST(LogJson, WritesKeysInOrderWithTypedFieldsAndSpans) {
  Capture capture(Format::Json, true);  // JSON lines are never coloured
  {
    Span span(Level::Info, "zuv_stack", "command", {{"command", "exchange-plan"}});
    info("zuv_exchange", "planned", typed_fields());
  }
  info("zuv_stack", "outside \xFF");
  // In JSON the level is unpadded, message comes first inside fields, and span and spans are both
  // left out for an event outside any span.
  EXPECT_EQ(capture.out.str(),
            std::string("{\"timestamp\":\"") + kStamp +
                "\",\"level\":\"INFO\",\"fields\":{\"message\":\"planned\",\"tile\":3,"
                "\"delta\":-4,\"ok\":true,\"name\":\"a \\\"b\\\"\\n\",\"shown\":\"Tile(3)\"},"
                "\"span\":{\"command\":\"exchange-plan\",\"name\":\"command\"},"
                "\"spans\":[{\"command\":\"exchange-plan\",\"name\":\"command\"}]}\n"
                "{\"timestamp\":\"" +
                kStamp +
                "\",\"level\":\"INFO\",\"fields\":{\"message\":\"outside \xEF\xBF\xBD\"}}\n");
}

TEST(LogFilter, DroppedSpanLeavesEventsWithoutSpanPart) {
  for (const Format format : {Format::Text, Format::Json}) {
    // With warn, the info-level span is itself filtered out. The error event therefore has no span
    // in either format, and the info event is dropped.
    Capture capture(format, false, *Filter::parse("warn"));
    Span span(Level::Info, "zuv_stack", "command", {{"command", "run-diagnostic"}});
    info("zuv_stack", "starting command");
    error("zuv_stack", "timed out", {{"tile", 5}});
    EXPECT_EQ(
        capture.out.str(),
        format == Format::Text
            ? std::string(kStamp) + " ERROR timed out tile=5\n"
            : std::string("{\"timestamp\":\"") + kStamp +
                  "\",\"level\":\"ERROR\",\"fields\":{\"message\":\"timed out\",\"tile\":5}}\n");
  }
}

TEST(LogFilter, BuildsDebugAndTraceFieldsOnlyForEventsThatPass) {
  Capture capture(Format::Text, false, *Filter::parse("info,zuv_driver=debug"));
  int built = 0;
  // A callable passed in place of Fields. Counting its calls shows when the fields are built.
  const auto fields = [&] {
    ++built;
    return Fields{{"n", built}};
  };
  // zuv_stack falls under the info default and zuv_driver is capped at debug, so neither event
  // passes and the lambda never runs.
  debug("zuv_stack", "dropped", fields);
  trace("zuv_driver", "dropped", fields);
  EXPECT_EQ(built, 0);
  debug("zuv_driver", "kept", fields);
  EXPECT_EQ(built, 1);
  // n is 1 because the fields were built exactly once, for the event that passed.
  EXPECT_EQ(capture.out.str(), std::string(kStamp) + " DEBUG kept n=1\n");
}

TEST(LogFilter, SelectsLevelsPerTargetAndFallsBackToInfo) {
  struct Case {
    const char* directives;  // null: variable unset
    Level level;
    const char* target;
    bool passes;
  };
  // These cases show the rules. A bare level word sets the default, and any other bare word turns
  // its target on at every level. target=level overrides the default for that target, and without
  // a default other targets are off. An invalid level such as loud falls back to info. Levels
  // ignore case and surrounding spaces.
  const Case cases[] = {
      {nullptr, Level::Info, "zuv_stack", true},
      {nullptr, Level::Debug, "zuv_stack", false},
      {"", Level::Debug, "zuv_stack", false},
      {"loud", Level::Debug, "zuv_stack", false},  // a bare word is a target
      {"loud", Level::Info, "zuv_stack", false},
      {"zuv_driver=loud", Level::Info, "zuv_stack", true},  // invalid: info
      {"zuv_driver=loud", Level::Debug, "zuv_driver", false},
      {"[span]=debug", Level::Debug, "zuv_stack", false},
      {"debug", Level::Debug, "zuv_package", true},
      {"debug", Level::Trace, "zuv_package", false},
      {" DEBUG ", Level::Debug, "zuv_package", true},
      {"warn,zuv_driver=trace", Level::Trace, "zuv_driver", true},
      {"warn,zuv_driver=trace", Level::Info, "zuv_stack", false},
      {"warn,zuv_driver=trace", Level::Error, "zuv_stack", true},
      {"zuv_driver=trace", Level::Error, "zuv_stack", false},  // no default: others off
      {"info,zuv_elf=off", Level::Error, "zuv_elf", false},
      {"zuv_elf", Level::Trace, "zuv_elf", true},
      {"off", Level::Error, "zuv_stack", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Filter::from_env(c.directives).enabled(c.level, c.target), c.passes)
        << (c.directives ? c.directives : "(unset)") << " " << c.target << " "
        << static_cast<int>(c.level);
  }
}

TEST(LogConfig, OnlyExactJsonSelectsJsonAndOnlyNonEmptyNoColorTurnsColourOff) {
  EXPECT_EQ(config_from_env("json", nullptr, nullptr).format, Format::Json);
  for (const char* other : {"JSON", " json", "json ", "", "text"}) {
    EXPECT_EQ(config_from_env(other, nullptr, nullptr).format, Format::Text) << other;
  }
  EXPECT_EQ(config_from_env(nullptr, nullptr, nullptr).format, Format::Text);
  // The second argument turns colour off only when it is set and non-empty. Unset or empty keeps
  // colour on.
  EXPECT_TRUE(config_from_env(nullptr, nullptr, nullptr).color);
  EXPECT_TRUE(config_from_env(nullptr, "", nullptr).color);
  EXPECT_FALSE(config_from_env(nullptr, "1", nullptr).color);
}

TEST(LogTimestamp, UsesUtcWithMicroseconds) {
  EXPECT_EQ(format_timestamp(std::chrono::system_clock::time_point{}),
            "1970-01-01T00:00:00.000000Z");
  // Adding 999993 microseconds reaches .999999 without rolling into the next second, so the
  // fraction is not rounded up.
  EXPECT_EQ(format_timestamp(kTime + microseconds(999993)), "2021-01-02T03:04:05.999999Z");
}

}  // namespace
}  // namespace zuv::log
