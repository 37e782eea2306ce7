#pragma once
// Structured logging: levelled events with typed, ordered fields, written as
// text or JSON lines inside the entered spans.
//
// One logger is installed per process (or per in-process test run, see
// ScopedLogger). Targets ("zuv_exchange", "zuv_stack", ...) take part in
// filtering only and are never printed.
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace zuv::log {

enum class Level { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// A value recorded as text: written quoted with escapes in text lines.
struct Text {
  std::string value;
};
// A value recorded in its printed form (a display or debug rendering):
// written as it is in text lines and as a JSON string in JSON lines.
struct Shown {
  std::string value;
};

using Value = std::variant<std::int64_t, std::uint64_t, bool, Text, Shown>;

struct Field {
  // The formatter cannot lay out requires-clauses yet.
  // clang-format off
  template <typename T>
    requires std::is_integral_v<T> && (!std::is_same_v<T, bool>)
  Field(std::string_view n, T v) : name(n), value(integer(v)) {}
  // clang-format on
  Field(std::string_view n, bool v) : name(n), value(v) {}
  Field(std::string_view n, std::string_view v) : name(n), value(Text{std::string(v)}) {}
  Field(std::string_view n, const char* v) : name(n), value(Text{std::string(v)}) {}
  Field(std::string_view n, const std::string& v) : name(n), value(Text{v}) {}
  Field(std::string_view n, Text v) : name(n), value(std::move(v)) {}
  Field(std::string_view n, Shown v) : name(n), value(std::move(v)) {}

  std::string name;
  Value value;

 private:
  // Built in the initializer: assigning into a default-constructed variant
  // trips a false -Wmaybe-uninitialized in g++ 12.
  template <typename T>
  static Value integer(T v) {
    if constexpr (std::is_signed_v<T>) {
      return static_cast<std::int64_t>(v);
    } else {
      return static_cast<std::uint64_t>(v);
    }
  }
};

using Fields = std::vector<Field>;

// Which levels pass for which targets. Directives are separated by commas;
// each is a level ("debug"), a target and a level ("zuv_driver=trace"), or a
// bare target (everything for it). The longest matching target prefix wins;
// without a bare level, targets no directive names are off. Levels, in any
// case: off, error, warn, info, debug, trace. Blanks around directives are
// ignored; anything else that is not of this form makes the text invalid.
class Filter {
 public:
  static Filter info();
  // The filter for a directive string, or nothing when it does not parse.
  static std::optional<Filter> parse(std::string_view directives);
  // The filter of the environment variable's value: "info" when unset or invalid.
  static Filter from_env(const char* value);

  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int max_level;       // -1: off; otherwise the most verbose Level passing
  };
  std::vector<Directive> directives_;
};

enum class Format { Text, Json };

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct Config {
  Format format = Format::Text;
  Filter filter = Filter::info();
  bool color = true;
  std::ostream* sink = nullptr;  // nothing is written while null
  Clock clock;                   // system clock when empty
};

// The variable that holds the filter directives.
inline constexpr const char* kFilterVariable = "ZUV_LOG";

// Builds the configuration the program flow asks for from the environment:
// "ZUV_LOG_FORMAT" exactly "json" selects JSON, "NO_COLOR" non-empty turns off
// colour, the filter comes from ZUV_LOG. Pass the raw values (null when unset).
Config config_from_env(const char* log_format, const char* no_color, const char* filter);

// Installs the process logger, replacing any earlier one.
void install(Config config);

// Restores the earlier logger when it goes out of scope (tests, in-process runs).
class ScopedLogger {
 public:
  explicit ScopedLogger(Config config);
  ~ScopedLogger();
  ScopedLogger(const ScopedLogger&) = delete;
  ScopedLogger& operator=(const ScopedLogger&) = delete;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
};

bool enabled(Level level, std::string_view target);

void event(Level level, std::string_view target, std::string_view message, Fields fields = {});

// Builds the fields of an event, called only when the event passes the filter.
template <typename F>
concept FieldsBuilder = std::is_invocable_r_v<Fields, F>;

// Per-item detail is often costly to render and usually filtered out, so
// TRACE and DEBUG events take their fields as a builder:
//   log::debug(target, "planned", [&] { return log::Fields{{"bytes", n}}; });
inline void trace(std::string_view target, std::string_view message, FieldsBuilder auto&& fields) {
  if (enabled(Level::Trace, target)) event(Level::Trace, target, message, fields());
}
inline void debug(std::string_view target, std::string_view message, FieldsBuilder auto&& fields) {
  if (enabled(Level::Debug, target)) event(Level::Debug, target, message, fields());
}
inline void info(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Info, target, message, std::move(fields));
}
inline void error(std::string_view target, std::string_view message, Fields fields = {}) {
  event(Level::Error, target, message, std::move(fields));
}

// An entered span: every event logged while it lives is written inside it.
// A span its level and target do not pass is not entered and not written.
class Span {
 public:
  Span(Level level, std::string_view target, std::string_view name, Fields fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

 private:
  bool entered_ = false;
};

// The timestamp of a log line, public for tests.
std::string format_timestamp(std::chrono::system_clock::time_point time);

}  // namespace zuv::log
