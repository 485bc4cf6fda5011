#pragma once
// Process-wide structured logging.
//
// A log event is one line: a level, a message and `key=value` fields.
//
//   quenlor::log::warn("Trading hours request failed", {{"calendar", code}, {"status", 503}});
//   -> 2024-03-01T14:30:00.123Z warning Trading hours request failed calendar=XNYS status=503
//
// Every line passes through redact_secrets (common/log/redact.h) before any
// output sees it, whatever the output is: values of keys naming tokens, keys,
// authorization, passwords and secrets, and bearer tokens, never reach a
// terminal or a file. Lines are valid UTF-8: bytes that are not are shown
// as U+FFFD.
//
// Set-up: each program calls setup() (common/log/log_setup.h) once at start.
// Before that, and in programs that never call it, events of level warn and
// above (or the levels QUENLOR_LOG names) go to standard error.
//
// Targets: every event names the part of the program it comes from. The
// plain calls (info(), warn(), ...) log under "quenlor"; a Target logs under
// its own name:
//
//   inline constexpr quenlor::log::Target kWebview{"webview"};
//   kWebview.debug("console message");
//
// The names in use: "quenlor" (the default), "webview" (messages the web
// view sends), "ordano_otel" (the agent core's telemetry), "html_parse",
// "html_scrape", "html_markdown" (the HTML kit); a name may go deeper with
// "::" ("quenlor::timing"). Which levels each target logs at comes from the
// directives of QUENLOR_LOG ("info,webview=debug", log_setup.h): a
// directive for a target covers the names below it too.
//
// Every event carries the source line of its call, which outputs that show
// the target print beside it ("quenlor:42").
//
// Cost: a disabled event costs one relaxed atomic load; check enabled() first
// when building a field is itself expensive.
//
// Spans: a Span is a named scope with fields; it logs "<name> begin" when it
// starts and "<name> end" with duration_ms when it ends, both at the span's
// level (debug unless it names another).
//
// Errors: logging never throws to the caller and never fails a program; an
// output that cannot be written drops the line.

#include <atomic>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace quenlor::log {

// Where a log call stands in the source. std::source_location needs a
// compiler built-in that the clang of the fuzz build lacks beside this
// standard library, while __builtin_FILE and __builtin_LINE as default
// arguments take the caller's place in both compilers.
struct SourceLocation {
  const char* file = "";
  unsigned line = 0;
  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return SourceLocation{file, line};
  }
  constexpr const char* file_name() const { return file; }
  constexpr unsigned line_number() const { return line; }
};

enum class Level : int { trace = 0, debug = 1, info = 2, warn = 3, error = 4, off = 5 };

// "trace", "debug", "info", "warn" (also "warning"), "error", "off"; any case,
// surrounding white space ignored. False for anything else.
bool parse_level(std::string_view text, Level& out);

// One structured field. Views are not copied: a Field lives only for the call
// that receives it.
class Field {
 public:
  enum class Kind : unsigned char { text, signed_integer, unsigned_integer, number, boolean };

  Field(std::string_view key, std::string_view value) : key_(key), kind_(Kind::text), text_(value) {}
  Field(std::string_view key, const char* value) : Field(key, std::string_view(value)) {}
  Field(std::string_view key, const std::string& value) : Field(key, std::string_view(value)) {}
  Field(std::string_view key, bool value) : key_(key), kind_(Kind::boolean), boolean_(value) {}
  Field(std::string_view key, double value) : key_(key), kind_(Kind::number), number_(value) {}
  template <std::signed_integral T>
  Field(std::string_view key, T value) : key_(key), kind_(Kind::signed_integer), signed_(value) {}
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Field(std::string_view key, T value) : key_(key), kind_(Kind::unsigned_integer), unsigned_(value) {}

  std::string_view key() const { return key_; }
  Kind kind() const { return kind_; }
  std::string_view text() const { return text_; }
  std::int64_t signed_value() const { return signed_; }
  std::uint64_t unsigned_value() const { return unsigned_; }
  double number() const { return number_; }
  bool boolean() const { return boolean_; }

 private:
  std::string_view key_;
  Kind kind_;
  union {
    std::string_view text_;
    std::int64_t signed_;
    std::uint64_t unsigned_;
    double number_;
    bool boolean_;
  };
};

using Fields = std::initializer_list<Field>;

inline constexpr std::string_view kDefaultTarget = "quenlor";

namespace detail {
// The lowest level the default target logs at.
extern std::atomic<int> threshold;
// The lowest level any target logs at.
extern std::atomic<int> any_threshold;
bool target_enabled(std::string_view target, Level level);
}  // namespace detail

// Whether an event of `level` under the default target would be logged.
inline bool enabled(Level level) {
  return static_cast<int>(level) >= detail::threshold.load(std::memory_order_relaxed) && level != Level::off;
}

// The level the default target logs at.
Level current_level();

// Logs one event under the default target if its level is enabled.
void write(Level level, std::string_view message, Fields fields = {},
           SourceLocation where = SourceLocation::current());
// The same, for fields gathered at run time.
void write(Level level, std::string_view message, std::span<const Field> fields,
           SourceLocation where = SourceLocation::current());
// One event under `target`.
void write_to(std::string_view target, Level level, std::string_view message, std::span<const Field> fields,
              SourceLocation where);

inline void trace(std::string_view message, Fields fields = {},
                  SourceLocation where = SourceLocation::current()) {
  if (enabled(Level::trace)) write(Level::trace, message, fields, where);
}
inline void debug(std::string_view message, Fields fields = {},
                  SourceLocation where = SourceLocation::current()) {
  if (enabled(Level::debug)) write(Level::debug, message, fields, where);
}
inline void info(std::string_view message, Fields fields = {},
                 SourceLocation where = SourceLocation::current()) {
  if (enabled(Level::info)) write(Level::info, message, fields, where);
}
inline void warn(std::string_view message, Fields fields = {},
                 SourceLocation where = SourceLocation::current()) {
  if (enabled(Level::warn)) write(Level::warn, message, fields, where);
}
inline void error(std::string_view message, Fields fields = {},
                  SourceLocation where = SourceLocation::current()) {
  if (enabled(Level::error)) write(Level::error, message, fields, where);
}

// Logging under a target of its own (see above).
class Target {
 public:
  constexpr explicit Target(std::string_view name) : name_(name) {}
  constexpr std::string_view name() const { return name_; }

  bool enabled(Level level) const {
    if (level == Level::off || static_cast<int>(level) < detail::any_threshold.load(std::memory_order_relaxed)) {
      return false;
    }
    return detail::target_enabled(name_, level);
  }
  void write(Level level, std::string_view message, Fields fields = {},
             SourceLocation where = SourceLocation::current()) const {
    if (enabled(level)) write_to(name_, level, message, std::span<const Field>(fields.begin(), fields.size()), where);
  }
  void trace(std::string_view message, Fields fields = {},
             SourceLocation where = SourceLocation::current()) const {
    write(Level::trace, message, fields, where);
  }
  void debug(std::string_view message, Fields fields = {},
             SourceLocation where = SourceLocation::current()) const {
    write(Level::debug, message, fields, where);
  }
  void info(std::string_view message, Fields fields = {},
            SourceLocation where = SourceLocation::current()) const {
    write(Level::info, message, fields, where);
  }
  void warn(std::string_view message, Fields fields = {},
            SourceLocation where = SourceLocation::current()) const {
    write(Level::warn, message, fields, where);
  }
  void error(std::string_view message, Fields fields = {},
             SourceLocation where = SourceLocation::current()) const {
    write(Level::error, message, fields, where);
  }

 private:
  std::string_view name_;
};

// A named scope logged at its level (debug by default). The fields are
// rendered when the span begins and repeated on its end line. Costs nothing
// when its level is disabled.
class Span {
 public:
  explicit Span(std::string_view name, Fields fields = {}) : Span(Level::debug, name, fields) {}
  Span(Level level, std::string_view name, Fields fields = {});
  ~Span();
  Span(const Span&) = delete;
  Span& operator=(const Span&) = delete;

  // Adds a field to the end line (e.g. a count known only at the end).
  void add(const Field& field);

 private:
  bool active_ = false;
  Level level_ = Level::debug;
  std::string name_;
  std::string fields_;
  std::string end_fields_;
  std::chrono::steady_clock::time_point start_;
};

// Appends " key=value" for each field, quoting values as the log lines do.
// Exposed for outputs that build lines of their own.
void append_fields(std::string& out, Fields fields);
void append_field(std::string& out, const Field& field);

}  // namespace quenlor::log
