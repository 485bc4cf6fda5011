// The output side of the log kit, on spdlog. Nothing outside this file sees
// spdlog: every output is wrapped in RedactingSink, so no line reaches a
// terminal, a file or a callback unredacted.
#include "common/log/log.h"

#include <fcntl.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "common/codec/utf8.h"
#include "common/log/log_setup.h"
#include "common/log/redact.h"

namespace quenlor::log {
namespace log_backend_detail {

constexpr const char* kPattern = "%Y-%m-%dT%H:%M:%S.%eZ %l %v";
constexpr const char* kLocalPattern = "%Y-%m-%dT%H:%M:%S.%e%z %l %v";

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

class RedactingSink final : public spdlog::sinks::sink {
 public:
  explicit RedactingSink(std::shared_ptr<spdlog::sinks::sink> inner) : inner_(std::move(inner)) {}

  void log(const spdlog::details::log_msg& msg) override {
    std::string_view payload(msg.payload.data(), msg.payload.size());
    // Lines may carry outside bytes; each output gets valid UTF-8 (U+FFFD
    // for what is ill-formed), and redaction judges the text it will show.
    std::string valid;
    if (!codec::is_valid_utf8(payload)) {
      valid = codec::lossy_utf8(payload);
      payload = valid;
    }
    const std::string clean = redact_secrets(payload);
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
};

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

// Appends each finished line to a file descriptor of its own, opened
// close-on-exec so that the log stays closed in the programs this one starts
// (tool servers, bridges, shell commands), and written with write(2) at
// once, so no line waits in a buffer.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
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

std::shared_ptr<spdlog::logger> make_logger(std::shared_ptr<spdlog::sinks::sink> output, bool local_time = false) {
  auto sink = std::make_shared<RedactingSink>(std::move(output));
  sink->set_formatter(local_time
                          ? std::make_unique<spdlog::pattern_formatter>(kLocalPattern, spdlog::pattern_time_type::local)
                          : std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc));
  auto logger = std::make_shared<spdlog::logger>("quenlor", std::move(sink));
  logger->set_level(spdlog::level::trace);  // the threshold filters before spdlog is reached
  logger->flush_on(spdlog::level::trace);
  logger->set_error_handler([](const std::string&) {});  // a failed write drops the line
  return logger;
}

std::mutex& logger_mutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<spdlog::logger>& logger_slot() {
  static std::shared_ptr<spdlog::logger> slot;
  return slot;
}

std::shared_ptr<spdlog::logger> current_logger() {
  std::lock_guard lock(logger_mutex());
  auto& slot = logger_slot();
  if (!slot) slot = make_logger(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  return slot;
}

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
  const std::size_t last = path.find_last_of('/');
  if (last == std::string::npos || last == 0) return;
  std::string dir;
  for (std::size_t i = 0; i <= last; ++i) {
    if (path[i] == '/' && !dir.empty() && dir.back() != '/') ::mkdir(dir.c_str(), 0700);
    dir.push_back(path[i]);
  }
}

}  // namespace log_backend_detail

namespace detail {
std::atomic<int> threshold{static_cast<int>(Level::warn)};
// Programs that never call setup() still honour QUENLOR_LOG.
const bool threshold_from_environment = [] {
  threshold.store(static_cast<int>(level_from_environment(Level::warn)), std::memory_order_relaxed);
  return true;
}();
}  // namespace detail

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

Level level_from_environment(Level fallback) {
  const char* value = std::getenv("QUENLOR_LOG");
  if (value == nullptr) return fallback;
  Level level = fallback;
  return parse_level(value, level) ? level : fallback;
}

Level current_level() { return static_cast<Level>(detail::threshold.load(std::memory_order_relaxed)); }

void set_level(Level level) { detail::threshold.store(static_cast<int>(level), std::memory_order_relaxed); }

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
        output = std::make_shared<spdlog::sinks::stderr_sink_mt>();
      }
      break;
    }
    case Output::callback:
      output = std::make_shared<CallbackSink>(setup.callback ? setup.callback : [](Level, std::string_view) {});
      break;
  }
  auto logger = make_logger(std::move(output), setup.local_time);
  {
    std::lock_guard lock(logger_mutex());
    logger_slot() = std::move(logger);
  }
  const char* env = std::getenv("QUENLOR_LOG");
  Level level = setup.default_level;
  const bool unset = env == nullptr || trim(env).empty();
  const bool valid = unset || parse_level(env, level);
  set_level(level);
  if (!valid) {
    warn("QUENLOR_LOG is not a log level; logging at the default level",
         {{"value", std::string_view(env)}, {"level", level_name(level)}});
  }
}

void write(Level level, std::string_view message, Fields fields) {
  write(level, message, std::span<const Field>(fields.begin(), fields.size()));
}

void write(Level level, std::string_view message, std::span<const Field> fields) {
  if (!enabled(level)) return;
  try {
    std::string line;
    line.reserve(message.size() + fields.size() * 24);
    log_backend_detail::append_message(line, message);
    for (const Field& field : fields) append_field(line, field);
    auto logger = log_backend_detail::current_logger();
    logger->log(log_backend_detail::to_spdlog(level), spdlog::string_view_t(line.data(), line.size()));
  } catch (...) {
    // Logging never fails the caller.
  }
}

void flush() {
  try {
    log_backend_detail::current_logger()->flush();
  } catch (...) {
  }
}

}  // namespace quenlor::log
