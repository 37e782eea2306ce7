/*
 * Filters log events and renders them as text or JSON lines. A process-wide State holds the
 * installed Config and the stack of open spans. Filter decides by level and target. event prints
 * every open span, outermost first, before the message and fields, and hands the line to the sink
 * in one write. Span pushes its record only when enabled and pops the last record in its
 * destructor, so spans must end in reverse order. ScopedLogger copies the config and spans and
 * puts them back when it ends.
 */
#include "zuv/common/log.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <nlohmann/json.hpp>
#include <utility>

#include "zuv/common/quote.hpp"
#include "zuv/common/utf8.hpp"

namespace zuv::log {
namespace {

struct SpanRecord {
  std::string name;
  Fields fields;
};

struct State {
  Config config;
  std::vector<SpanRecord> spans;
};

State& state() {
  // A function-local static, built on first use and shared by every call.
  static State instance;
  return instance;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The most verbose level a directive lets pass: -1 for "off", -2 when the
// text is not a level.
int parse_level(std::string_view text) {
  // Matching ignores case, so "WARN" and "Warn" both give Warn. The negative codes are never
  // levels; enabled lets nothing pass a directive whose level is below 0.
  constexpr std::pair<std::string_view, int> kLevels[] = {
      {"off", -1},
      {"error", static_cast<int>(Level::Error)},
      {"warn", static_cast<int>(Level::Warn)},
      {"info", static_cast<int>(Level::Info)},
      {"debug", static_cast<int>(Level::Debug)},
      {"trace", static_cast<int>(Level::Trace)},
  };
  for (const auto& [name, level] : kLevels) {
    if (equals_ignoring_case(text, name)) return level;
  }
  return -2;
}

// Targets are module-like names; anything else (span filters, field
// filters, stray punctuation) makes the whole filter invalid.
bool valid_target(std::string_view target) {
  // "zuv::cli" or "zuv.io-2" passes, while "zuv[span]" or "zuv{x}" rejects the whole filter.
  return !target.empty() && std::all_of(target.begin(), target.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
           c == '.';
  });
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  // "  a b\t" gives "a b"; inner blanks stay.
  return text.substr(first, last - first + 1);
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Trace:
      return "TRACE";
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  // Reached only for a value outside the enumerators.
  return "INFO";
}

std::string_view level_color(Level level) {
  switch (level) {
    case Level::Trace:
      return "\x1b[35m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Error:
      return "\x1b[31m";
  }
  return "";
}

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string styled(bool color, std::string_view style, std::string_view text) {
  // With color off, text is returned bare, so the line carries no escape sequences.
  if (!color) return std::string(text);
  return fmt::format("{}{}{}", style, text, kReset);
}

std::string text_value(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Text>) {
          // In text output, Text is quoted in the LogText style while Shown is printed as it is.
          // Both are made valid UTF-8.
          return quote(v.value, QuoteStyle::LogText);
        } else if constexpr (std::is_same_v<T, Shown>) {
          return to_utf8_lossy(v.value);
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else {
          return fmt::format("{}", v);
        }
      },
      value);
}

nlohmann::ordered_json json_value(const Value& value) {
  return std::visit(
      [](const auto& v) -> nlohmann::ordered_json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Text> || std::is_same_v<T, Shown>) {
          // In JSON both become plain strings; the JSON encoder does the escaping.
          return to_utf8_lossy(v.value);
        } else {
          return v;
        }
      },
      value);
}

std::string text_fields(bool color, const Fields& fields, bool leading_blank) {
  std::string out;
  // With leading_blank, every field, the first included, gets a space before it, ready to follow
  // the message. Fields a=1 and b=2 after "done" give "done a=1 b=2". Inside a span's braces the
  // first field has none.
  bool first = !leading_blank;
  for (const auto& field : fields) {
    if (!first) out += ' ';
    first = false;
    out += styled(color, kItalic, field.name);
    out += styled(color, kDim, "=");
    out += text_value(field.value);
  }
  return out;
}

std::string text_line(const Config& config, const std::vector<SpanRecord>& spans, Level level,
                      std::string_view message, const Fields& fields) {
  const bool color = config.color;
  // install sets a clock whenever the Config has none, so this call has one to use.
  std::string line = styled(color, kDim, format_timestamp(config.clock()));
  line += ' ';
  // The level is right-aligned in five columns, so " INFO" lines up with "ERROR".
  line += styled(color, level_color(level), fmt::format("{:>5}", level_name(level)));
  line += ' ';
  // Spans print as name{fields}: with two open spans the line reads "load{file=x}:read: message".
  for (const auto& span : spans) {
    line += styled(color, kBold, span.name);
    if (!span.fields.empty()) {
      line += styled(color, kBold, "{");
      line += text_fields(color, span.fields, false);
      line += styled(color, kBold, "}");
    }
    line += styled(color, kDim, ":");
  }
  if (!spans.empty()) line += ' ';
  line += to_utf8_lossy(message);
  line += text_fields(color, fields, true);
  line += '\n';
  return line;
}

nlohmann::ordered_json json_span(const SpanRecord& span) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& field : span.fields) object[field.name] = json_value(field.value);
  // "name" is set after the fields, so it replaces a span field that has the same key.
  object["name"] = span.name;
  return object;
}

std::string json_line(const Config& config, const std::vector<SpanRecord>& spans, Level level,
                      std::string_view message, const Fields& fields) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  line["timestamp"] = format_timestamp(config.clock());
  line["level"] = std::string(level_name(level));
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["message"] = to_utf8_lossy(message);
  // Fields follow "message", so a field named "message" replaces the message text.
  for (const auto& field : fields) object[field.name] = json_value(field.value);
  line["fields"] = std::move(object);
  // "span" is the innermost open span; "spans" lists them all, outermost first.
  if (!spans.empty()) {
    line["span"] = json_span(spans.back());
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& span : spans) list.push_back(json_span(span));
    line["spans"] = std::move(list);
  }
  // An indent of -1 keeps the object on one line. Invalid UTF-8 is replaced rather than thrown.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

Filter Filter::info() {
  Filter filter;
  // The empty target is a prefix of every target, so this directive covers everything.
  filter.directives_.push_back({"", static_cast<int>(Level::Info)});
  return filter;
}

std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  bool has_default = false;
  std::size_t start = 0;
  // The test is <= so that the text after the last comma is visited. For "a," the empty tail is
  // read and skipped, then start passes the end.
  while (start <= directives.size()) {
    std::size_t end = directives.find(',', start);
    if (end == std::string_view::npos) end = directives.size();
    const std::string_view item = trim(directives.substr(start, end - start));
    start = end + 1;
    if (item.empty()) continue;
    const auto equals = item.find('=');
    Directive directive;
    if (equals == std::string_view::npos) {
      if (const int level = parse_level(item); level != -2) {
        directive = {"", level};
        has_default = true;
      } else if (valid_target(item)) {
        // A target without a level lets all of its events pass.
        directive = {std::string(item),
                     static_cast<int>(Level::Trace)};  // a bare target: everything
      } else {
        return std::nullopt;
      }
    } else {
      const std::string_view target = trim(item.substr(0, equals));
      const int level = parse_level(trim(item.substr(equals + 1)));
      // "zuv=loud" and "=info" make the whole filter invalid, not just the item.
      if (level == -2 || !valid_target(target)) return std::nullopt;
      directive = {std::string(target), level};
    }
    filter.directives_.push_back(std::move(directive));
  }
  // Text of only blanks and commas is no filter.
  if (filter.directives_.empty()) return std::nullopt;
  // Targets no directive names are off when no default level is given.
  if (!has_default) filter.directives_.insert(filter.directives_.begin(), {"", -1});
  return filter;
}

Filter Filter::from_env(const char* value) {
  if (value == nullptr) return info();
  // An invalid filter falls back to info rather than failing the run.
  return parse(value).value_or(info());
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    // Matching is by plain string prefix, so the "zuv" directive covers every target that starts
    // with those letters.
    if (!target.starts_with(directive.target)) continue;
    // Ties go to the later directive: with "zuv=info,zuv=debug", debug applies.
    if (best == nullptr || directive.target.size() >= best->target.size()) best = &directive;
  }
  return best != nullptr && best->max_level >= 0 && static_cast<int>(level) >= best->max_level;
}

Config config_from_env(const char* log_format, const char* no_color, const char* filter) {
  Config config;
  config.format = (log_format != nullptr && std::string_view(log_format) == "json") ? Format::Json
                                                                                    : Format::Text;
  // Color stays on unless no_color is set and non-empty.
  config.color = no_color == nullptr || *no_color == '\0';
  config.filter = Filter::from_env(filter);
  return config;
}

void install(Config config) {
  if (!config.clock) config.clock = [] { return std::chrono::system_clock::now(); };
  state().config = std::move(config);
  // Spans still open under the previous config are dropped.
  state().spans.clear();
}

struct ScopedLogger::Saved {
  Config config;
  std::vector<SpanRecord> spans;
};

ScopedLogger::ScopedLogger(Config config)
    : saved_(std::make_unique<Saved>(Saved{state().config, state().spans})) {
  install(std::move(config));
}

ScopedLogger::~ScopedLogger() {
  state().config = std::move(saved_->config);
  state().spans = std::move(saved_->spans);
}

bool enabled(Level level, std::string_view target) {
  const Config& config = state().config;
  return config.sink != nullptr && config.filter.enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message, Fields fields) {
  // A disabled event costs no formatting.
  if (!enabled(level, target)) return;
  State& s = state();
  const std::string line = s.config.format == Format::Json
                               ? json_line(s.config, s.spans, level, message, fields)
                               : text_line(s.config, s.spans, level, message, fields);
  // One write per line, so a line is never split by a result line.
  s.config.sink->write(line.data(), static_cast<std::streamsize>(line.size()));
}

Span::Span(Level level, std::string_view target, std::string_view name, Fields fields) {
  // When disabled, nothing is pushed and entered_ stays false, so the destructor pops nothing.
  if (!enabled(level, target)) return;
  state().spans.push_back({std::string(name), std::move(fields)});
  entered_ = true;
}

Span::~Span() {
  // The empty check covers an install that cleared the stack while this span was open.
  if (entered_ && !state().spans.empty()) state().spans.pop_back();
}

std::string format_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  std::int64_t seconds = micros / 1000000;
  std::int64_t fraction = micros % 1000000;
  // Division truncates toward zero, so a time before the epoch is adjusted. One microsecond before
  // the epoch gives micros -1, seconds 0 and fraction -1, which become seconds -1 and fraction
  // 999999.
  if (fraction < 0) {
    fraction += 1000000;
    seconds -= 1;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // gmtime_r gives UTC, which the trailing Z marks.
  gmtime_r(&t, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", parts.tm_year + 1900,
                     parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                     fraction);
}

}  // namespace zuv::log
