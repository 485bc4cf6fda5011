// The output side of the log kit, on spdlog. Nothing outside this file sees
// spdlog: every output is wrapped in RedactingSink, so no line reaches a
// terminal, a file or a callback unredacted.
#include "common/log/log.h"

#include <fcntl.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include "common/codec/utf8.h"
#include "common/log/log_setup.h"
#include "common/log/redact.h"

namespace quenlor::log {
namespace log_backend_detail {


// Level lists its values without a default case, so the return after the switch catches a value
// cast from an integer that matches no enumerator; such an event is shown as info.
spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: return spdlog::level::off;
  }
  return spdlog::level::info;
}

// The callback sinks use this to hand their callers a Level. Level has nothing above error, so
// spdlog's critical folds into error.
Level from_spdlog(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return Level::trace;
    case spdlog::level::debug: return Level::debug;
    case spdlog::level::info: return Level::info;
    case spdlog::level::warn: return Level::warn;
    case spdlog::level::err: return Level::error;
    case spdlog::level::critical: return Level::error;
    default: return Level::off;
  }
}

// Works on the bare payload before the wrapped sink formats it, so the redaction sees the message
// and its fields without time stamp or level. It formats nothing itself: patterns and formatters
// go on to the inner sink, and a formatter set here takes effect there.
class RedactingSink final : public spdlog::sinks::sink {
 public:
  RedactingSink(std::shared_ptr<spdlog::sinks::sink> inner, std::function<std::string(std::string_view)> pre_redact)
      : inner_(std::move(inner)), pre_redact_(std::move(pre_redact)) {}

  void log(const spdlog::details::log_msg& msg) override {
    std::string_view payload(msg.payload.data(), msg.payload.size());
    // Lines may carry outside bytes; each output gets valid UTF-8 (U+FFFD
    // for what is ill-formed), and redaction judges the text it will show.
    std::string valid;
    // The order of the three steps matters: repair the bytes, run the caller's own redaction, then
    // redact_secrets last, so that whatever pre_redact_ returns is still searched for secrets. The
    // strings valid, pre and clean own the bytes that payload views in turn, so they must live
    // until inner_->log has returned.
    if (!codec::is_valid_utf8(payload)) {
      valid = codec::lossy_utf8(payload);
      payload = valid;
    }
    std::string pre;
    if (pre_redact_) {
      pre = pre_redact_(payload);
      payload = pre;
    }
    const std::string clean = redact_secrets(payload);
    // The copy keeps level, time, logger name and source location and gets a new payload. The
    // caller's msg is const and stays as it was.
    spdlog::details::log_msg copy = msg;
    copy.payload = spdlog::string_view_t(clean.data(), clean.size());
    inner_->log(copy);
  }
  void flush() override { inner_->flush(); }
  void set_pattern(const std::string& pattern) override { inner_->set_pattern(pattern); }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    inner_->set_formatter(std::move(formatter));
  }

 private:
  std::shared_ptr<spdlog::sinks::sink> inner_;
  std::function<std::string(std::string_view)> pre_redact_;
};

// Passes on the payload alone, without time stamp or pattern. The callback runs while base_sink
// holds its mutex, so calls come one at a time; a callback that logs through this kit would wait
// for that same mutex. The text is a view that is valid only during the call.
class CallbackSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit CallbackSink(std::function<void(Level, std::string_view)> callback) : callback_(std::move(callback)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    callback_(from_spdlog(msg.level), std::string_view(msg.payload.data(), msg.payload.size()));
  }
  void flush_() override {}

 private:
  std::function<void(Level, std::string_view)> callback_;
};

// Like CallbackSink, with the same rule against logging from the callback, but it passes the line
// as the pattern renders it and the target as a separate argument.
class FormattedCallbackSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FormattedCallbackSink(std::function<void(Level, std::string_view, std::string_view)> callback)
      : callback_(std::move(callback)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The formatter ends the line with a line break, which the loop below strips, so the callback
    // gets the bare text. The view points into this local buffer and dies with it.
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::string_view text(line.data(), line.size());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    callback_(from_spdlog(msg.level), std::string_view(msg.logger_name.data(), msg.logger_name.size()), text);
  }
  void flush_() override {}

 private:
  std::function<void(Level, std::string_view, std::string_view)> callback_;
};

// Appends each finished line to a file descriptor of its own, opened
// close-on-exec so that the log stays closed in the programs this one starts
// (tool servers, bridges, shell commands), and written with write(2) at
// once, so no line waits in a buffer.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Takes ownership of fd: the destructor closes it, and copying is deleted because two owners
  // would close the same descriptor twice.
  explicit FileSink(int fd) : fd_(fd) {}
  ~FileSink() override { ::close(fd_); }
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    const char* p = line.data();
    std::size_t left = line.size();
    // write(2) may take only part of the line. If it accepts 60 of 100 bytes, p moves on by 60 and
    // the next round writes the remaining 40. An interruption by a signal (EINTR) wrote nothing,
    // so the same bytes are tried again.
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;  // a failed write drops the line
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  void flush_() override {}

 private:
  int fd_;
};

// The line's pattern: the time stamp in UTC ("Z") or local time with the
// offset from UTC, the level, the target and line when shown, the text.
std::string line_pattern(bool show_target, bool local_time) {
  // The "Z" is literal text while %z prints the real offset, so the choice here must match the
  // pattern_time_type that make_sink passes; otherwise local times would be labelled as UTC.
  std::string pattern = local_time ? "%Y-%m-%dT%H:%M:%S.%e%z %l " : "%Y-%m-%dT%H:%M:%S.%eZ %l ";
  // %n is the logger name, which write_to fills with the target, and %# is the source line, giving
  // for example "quenlor:42 ".
  if (show_target) pattern += "%n:%# ";
  return pattern + "%v";
}

// Wraps the output first and sets the formatter through the wrapper, which forwards it to the
// output. An empty pre_redact skips the caller's step and leaves redact_secrets in force.
std::shared_ptr<spdlog::sinks::sink> make_sink(std::shared_ptr<spdlog::sinks::sink> output,
                                               std::function<std::string(std::string_view)> pre_redact,
                                               bool show_target, bool local_time = false) {
  auto sink = std::make_shared<RedactingSink>(std::move(output), std::move(pre_redact));
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(
      line_pattern(show_target, local_time),
      local_time ? spdlog::pattern_time_type::local : spdlog::pattern_time_type::utc));
  return sink;
}

// The mutex, the sink slot and the filter slot are function-local statics, built on first use, so
// events logged while other static objects are still being initialised find them ready.
std::mutex& sink_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<spdlog::sinks::sink>& sink_slot() {
  static std::shared_ptr<spdlog::sinks::sink> slot;
  return slot;
}

// Returns a copy of the shared pointer, so the caller writes without holding the lock, and a sink
// that setup() replaces meanwhile lives on until that write is done. An empty slot is filled with
// standard error, in UTC and without the target.
std::shared_ptr<spdlog::sinks::sink> current_sink() {
  std::lock_guard lock(sink_mutex());
  auto& slot = sink_slot();
  if (!slot) slot = make_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>(), nullptr, false);
  return slot;
}

// The levels per target, read on every event of a named target that passes
// the lowest level.
struct FilterSlot {
  std::mutex mutex;
  std::shared_ptr<const Filter> filter;

  // Hands out a snapshot: the lock covers just the pointer copy, and the Filter behind it is
  // const, so readers can search it while store() puts another in its place.
  std::shared_ptr<const Filter> load() {
    std::lock_guard held(mutex);
    return filter;
  }
  void store(std::shared_ptr<const Filter> next) {
    std::lock_guard held(mutex);
    filter = std::move(next);
  }
};

FilterSlot& filter_slot() {
  static FilterSlot slot;
  return slot;
}

// Returns a view into the argument, so the result must not outlive the text it was cut from. A
// string of nothing but white space gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

const char* level_name(Level level) {
  switch (level) {
    case Level::trace: return "trace";
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::warn: return "warn";
    case Level::error: return "error";
    case Level::off: return "off";
  }
  return "info";
}

void append_message(std::string& out, std::string_view message) {
  // One event, one line: control characters in messages are escaped.
  for (char c : message) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as less than
    // 0x20. As unsigned it falls through to the last branch and is kept as it is.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 15]);
    } else {
      out.push_back(c);
    }
  }
}

// Creates the missing directories above `path`, each owner-only. Failures are
// left to the open that follows.
void create_parent_directories(const std::string& path) {
  // Everything after the last slash is the file name and is not created. A path without a slash,
  // or with its only slash at the front, has no directory to make.
  const std::size_t last = path.find_last_of('/');
  if (last == std::string::npos || last == 0) return;
  std::string dir;
  for (std::size_t i = 0; i <= last; ++i) {
    // Each slash ends one directory name. For "logs/app/x.log" the loop makes "logs" at index 4
    // and "logs/app" at index 8. A doubled slash is skipped by the check on dir.back(), and a
    // directory that exists already makes mkdir fail without changing its mode.
    if (path[i] == '/' && !dir.empty() && dir.back() != '/') ::mkdir(dir.c_str(), 0700);
    dir.push_back(path[i]);
  }
}

}  // namespace log_backend_detail

namespace log_backend_detail {

// The one place that publishes a filter. It derives both atomics from it, so that most disabled
// events are turned away without taking the slot's mutex. For "warn,webview=debug" threshold
// becomes warn and any_threshold debug: webview events then go on to the full lookup.
void install_filter(const Filter& filter) {
  // The default target's own level may come from a directive for "quenlor".
  detail::threshold.store(static_cast<int>(filter.level_for(kDefaultTarget)), std::memory_order_relaxed);
  detail::any_threshold.store(static_cast<int>(filter.lowest()), std::memory_order_relaxed);
  filter_slot().store(std::make_shared<const Filter>(filter));
}

// Leaves out '=', ',' and white space, which separate the parts of a directive list; ':' is
// allowed for names such as "quenlor::timing".
bool is_target_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.' || c == ':';
}

// Whether the directive's target covers `target`: the same name, or a name
// below it ("a" covers "a::b", not "ab").
bool covers(std::string_view directive, std::string_view target) {
  // The size test comes first, so the substr below starts within the target.
  if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
  return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

}  // namespace log_backend_detail

namespace detail {
// Both atomics are initialised with constants, before any dynamic initialisation runs, so an event
// logged by an earlier static initialiser meets the level warn and not an unset value.
std::atomic<int> threshold{static_cast<int>(Level::warn)};
std::atomic<int> any_threshold{static_cast<int>(Level::warn)};
// Programs that never call setup() still honour QUENLOR_LOG.
const bool threshold_from_environment = [] {
  log_backend_detail::install_filter(Filter::from_environment(Level::warn));
  return true;
}();

// The exact test behind the any_threshold check in Target::enabled. Until a first filter has been
// installed, the default target's threshold decides.
bool target_enabled(std::string_view target, Level level) {
  const std::shared_ptr<const Filter> filter = log_backend_detail::filter_slot().load();
  if (!filter) return static_cast<int>(level) >= threshold.load(std::memory_order_relaxed);
  return static_cast<int>(level) >= static_cast<int>(filter->level_for(target));
}
}  // namespace detail

// Writes out only on success, so a caller's preset value survives a failed parse. Only ASCII
// letters are lowered, independent of the locale: " WARN " becomes "warn".
bool parse_level(std::string_view text, Level& out) {
  using log_backend_detail::trim;
  const std::string_view t = trim(text);
  std::string lower(t);
  for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  static constexpr std::pair<std::string_view, Level> kNames[] = {
      {"trace", Level::trace}, {"debug", Level::debug}, {"info", Level::info}, {"warn", Level::warn},
      {"warning", Level::warn}, {"error", Level::error}, {"off", Level::off}};
  for (const auto& [name, level] : kNames) {
    if (lower == name) {
      out = level;
      return true;
    }
  }
  return false;
}

// Takes "level" for the default or "target=level" for one name, split at the first '='. A lone
// target name without a level is read as a level and refused. The filter changes only after every
// check has passed, and a repeated target replaces its earlier level, so the last directive wins.
bool Filter::add(std::string_view directive, std::string* error) {
  using log_backend_detail::trim;
  const std::string_view text = trim(directive);
  const std::size_t eq = text.find('=');
  Level level = Level::info;
  if (eq == std::string_view::npos) {
    if (!parse_level(text, level)) {
      if (error) *error = "invalid level `" + std::string(text) + "`";
      return false;
    }
    default_ = level;
    return true;
  }
  const std::string_view target = trim(text.substr(0, eq));
  const std::string_view level_text = trim(text.substr(eq + 1));
  if (target.empty() || !std::all_of(target.begin(), target.end(), log_backend_detail::is_target_char)) {
    if (error) *error = "invalid target `" + std::string(target) + "`";
    return false;
  }
  if (!parse_level(level_text, level)) {
    if (error) *error = "invalid level `" + std::string(level_text) + "`";
    return false;
  }
  for (auto& [name, l] : directives_) {
    if (name == target) {
      l = level;
      return true;
    }
  }
  directives_.emplace_back(std::string(target), level);
  return true;
}

bool Filter::add_list(std::string_view list, std::string* error) {
  // Works on a copy, so a bad element anywhere in the list leaves this filter untouched.
  Filter copy = *this;
  std::size_t begin = 0;
  // For "info,webview=debug", 18 characters long, the elements are 0 to 4 and 5 to 18; begin then
  // becomes 19 and ends the loop. Empty elements, as from a trailing comma, are skipped.
  while (begin <= list.size()) {
    std::size_t end = list.find(',', begin);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view element = log_backend_detail::trim(list.substr(begin, end - begin));
    if (!element.empty()) {
      std::string reason;
      if (!copy.add(element, &reason)) {
        if (error) *error = std::string(element) + ": " + reason;
        return false;
      }
    }
    begin = end + 1;
  }
  *this = std::move(copy);
  return true;
}

// An unset or blank variable counts as valid and gives the fallback. One wrong directive discards
// the whole setting: "info,webview=loud" gives the fallback for all targets, not info.
Filter Filter::from_environment(Level fallback, bool* valid) {
  Filter filter(fallback);
  if (valid) *valid = true;
  const char* value = std::getenv("QUENLOR_LOG");
  if (value == nullptr || log_backend_detail::trim(value).empty()) return filter;
  if (!filter.add_list(value)) {
    if (valid) *valid = false;
    return Filter(fallback);
  }
  return filter;
}

// The longest covering name wins, whatever the order of the directives. With "a=warn,a::b=debug",
// the target "a::b::c" is covered by both names, and the length 4 beats 1, so it logs at debug.
// The default applies when no name covers the target.
Level Filter::level_for(std::string_view target) const {
  std::size_t best = 0;
  Level level = default_;
  for (const auto& [name, l] : directives_) {
    if (name.size() >= best && log_backend_detail::covers(name, target)) {
      best = name.size();
      level = l;
    }
  }
  return level;
}

// Compares the numbers behind Level, where a more verbose level is smaller and off is the largest,
// so a target set to off does not raise the result.
Level Filter::lowest() const {
  Level low = default_;
  for (const auto& [name, l] : directives_) {
    if (static_cast<int>(l) < static_cast<int>(low)) low = l;
  }
  return low;
}

// Gives the level for targets without a directive. current_level() may differ from it, because a
// directive for "quenlor" counts there.
Level level_from_environment(Level fallback) { return Filter::from_environment(fallback).default_level(); }

Level current_level() { return static_cast<Level>(detail::threshold.load(std::memory_order_relaxed)); }

// Builds the new filter from the level alone, so levels set for single targets before this call no
// longer apply.
void set_level(Level level) { log_backend_detail::install_filter(Filter(level)); }

void set_filter(const Filter& filter) { log_backend_detail::install_filter(filter); }

// Installs the sink before the filter, so the warning about a bad QUENLOR_LOG at the end already
// goes to the chosen output. A filter given in the setup takes precedence, and the environment is
// then not read.
void setup(const Setup& setup) {
  using namespace log_backend_detail;
  std::shared_ptr<spdlog::sinks::sink> output;
  switch (setup.output) {
    case Output::standard_error: output = std::make_shared<spdlog::sinks::stderr_sink_mt>(); break;
    case Output::standard_output: output = std::make_shared<spdlog::sinks::stdout_sink_mt>(); break;
    case Output::file: {
      // Log files may hold account details: owner-only from the first byte.
      // Missing directories are made here (owner-only too), so the file is
      // created by the open below and not later with default permissions.
      create_parent_directories(setup.file_path);
      const int fd = ::open(setup.file_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (fd >= 0) {
        output = std::make_shared<FileSink>(fd);
      } else {
        // A log file that cannot be opened does not stop the program: its lines go to standard
        // error instead.
        output = std::make_shared<spdlog::sinks::stderr_sink_mt>();
      }
      break;
    }
    case Output::callback:
      // Calling an empty std::function throws, so a missing callback is replaced by one that does
      // nothing.
      output = std::make_shared<CallbackSink>(setup.callback ? setup.callback : [](Level, std::string_view) {});
      break;
    case Output::formatted_callback:
      output = std::make_shared<FormattedCallbackSink>(
          setup.formatted ? setup.formatted : [](Level, std::string_view, std::string_view) {});
      break;
  }
  auto sink = make_sink(std::move(output), setup.pre_redact, setup.show_target_and_line, setup.local_time);
  {
    // The lock must end with this block: the warn() below reaches current_sink(), which takes the
    // same mutex, and would otherwise block on it.
    std::lock_guard lock(sink_mutex());
    sink_slot() = std::move(sink);
  }
  if (setup.filter) {
    install_filter(*setup.filter);
    return;
  }
  bool valid = true;
  const Filter filter = Filter::from_environment(setup.default_level, &valid);
  install_filter(filter);
  // The filter in force is now the default level alone, so this warning appears only if that level
  // lets warn through.
  if (!valid) {
    const char* env = std::getenv("QUENLOR_LOG");
    warn("QUENLOR_LOG is not a log level; logging at the default level",
         {{"value", std::string_view(env == nullptr ? "" : env)}, {"level", level_name(setup.default_level)}});
  }
}

void write(Level level, std::string_view message, Fields fields, SourceLocation where) {
  write_to(kDefaultTarget, level, message, std::span<const Field>(fields.begin(), fields.size()), where);
}

void write(Level level, std::string_view message, std::span<const Field> fields, SourceLocation where) {
  write_to(kDefaultTarget, level, message, fields, where);
}

// Both write() overloads and Target::write end here. The level is tested again because this
// function can also be called directly; the default target needs one atomic load, other names the
// filter lookup.
void write_to(std::string_view target, Level level, std::string_view message, std::span<const Field> fields,
              SourceLocation where) {
  // off has the highest number and would pass every threshold comparison, so it is turned away
  // first.
  if (level == Level::off) return;
  if (target == kDefaultTarget ? !enabled(level) : !detail::target_enabled(target, level)) return;
  try {
    std::string line;
    line.reserve(message.size() + fields.size() * 24);
    log_backend_detail::append_message(line, message);
    for (const Field& field : fields) append_field(line, field);
    // The message holds views of target and line, not copies, so both must live until sink->log
    // has returned. This constructor also takes the time stamp.
    const spdlog::details::log_msg msg(spdlog::source_loc{where.file_name(), static_cast<int>(where.line_number()), ""},
                                       spdlog::string_view_t(target.data(), target.size()),
                                       log_backend_detail::to_spdlog(level),
                                       spdlog::string_view_t(line.data(), line.size()));
    const auto sink = log_backend_detail::current_sink();
    sink->log(msg);
    sink->flush();
  } catch (...) {
    // Logging never fails the caller.
  }
}

void flush() {
  try {
    log_backend_detail::current_sink()->flush();
  } catch (...) {
  }
}

}  // namespace quenlor::log
