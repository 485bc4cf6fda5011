/*
 * Runs the tool server process from its command line to its exit status. run() parses the
 * arguments, takes the credentials out of the environment and starts two coroutines on one
 * io_context: a sign-in check that only logs, and the request loop, whose completion stops the
 * context and decides the status. The order matters: the logger is installed before anything
 * reports through it, and the environment is changed before the pool and the input reader exist.
 * Failures up to the start of the loop leave run() as exceptions; once the context has run, the
 * process ends in _Exit without unwinding.
 */
#include "zirserve/sidecar.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "common/async/blocking_pool.h"
#include "common/codec/utf8.h"
#include "common/jsonrpc/line_io.h"
#include "common/log/log.h"
#include "common/log/log_setup.h"
#include "zir/backtest/script_objects.h"
#include "zir/functions/library/function_library.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/auth_guard.h"
#include "zirserve/event_log.h"
#include "zirserve/request_loop.h"

namespace zirserve {
namespace sidecar_detail {

constexpr const char* kWatchlistOption = "--watchlist-store";
constexpr const char* kCacheOption = "--vesko-cache-dir";

// "2024-03-01T09:30:00.123+08:00": local time, always three fractional digits.
std::string diagnostic_time() {
  const auto now = std::chrono::system_clock::now();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Division truncates toward zero, so a time before 1970 needs one second less: -1 ms gives 0 - 1
  // = -1 s, and the fraction below becomes 999.
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000 - (millis % 1000 < 0 ? 1 : 0));
  const long long fraction = ((millis % 1000) + 1000) % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[64];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  const long offset = local.tm_gmtoff;
  // tm_gmtoff counts seconds east of UTC. The sign is printed on its own and the divisions work on
  // the magnitude: -12600 gives "-03:30".
  const long magnitude = offset < 0 ? -offset : offset;
  char rest[40];
  std::snprintf(rest, sizeof rest, ".%03lld%c%02ld:%02ld", fraction, offset < 0 ? '-' : '+', magnitude / 3600,
                (magnitude % 3600) / 60);
  return std::string(text, length) + rest;
}

// Each label is five characters wide, so the messages after it line up.
const char* level_label(quenlor::log::Level level) {
  switch (level) {
    case quenlor::log::Level::trace: return "TRACE";
    case quenlor::log::Level::debug: return "DEBUG";
    case quenlor::log::Level::info: return " INFO";
    case quenlor::log::Level::warn: return " WARN";
    case quenlor::log::Level::error: return "ERROR";
    case quenlor::log::Level::off: return "  OFF";
  }
  // Reached by a value that no case names.
  return " INFO";
}

// write(2) may take only part of the text, so the loop goes on from where it stopped. Any failure
// but an interruption ends it quietly, as standard error is itself the place for reports. It
// bypasses stdio, so its text needs no flush before _Exit.
void write_stderr(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The text of one environment variable when it is set and valid UTF-8.
std::optional<std::string> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !quenlor::codec::is_valid_utf8(value)) return std::nullopt;
  // The copy is needed: getenv points into the environment, whose bytes remove_from_environment
  // may wipe afterwards.
  return std::string(value);
}

// The bounds of the process's initial environment block, the bytes
// /proc/PID/environ shows, from /proc/self/stat (fields 50 and 51).
std::optional<std::pair<std::uintptr_t, std::uintptr_t>> initial_environment_block() {
  const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(4096, '\0');
  std::size_t done = 0;
  for (;;) {
    // Growing a full buffer keeps the length passed to read above zero; a read of zero bytes would
    // return 0 and look like the end of the file.
    if (done == text.size()) text.resize(text.size() * 2);
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(done);
  // The command name (field 2) is in parentheses and may hold blanks: count
  // the fields after its closing one, which is field 2's end.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  // For "7 (a b) S 1 ..." the split starts after the parenthesis, so fields[0] is "S", and field n
  // of the line is fields[n - 3].
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(text).substr(close + 1);
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::size_t end = rest.find(' ');
    if (!rest.empty()) fields.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  // fields[0] is field 3: env_start is field 50, env_end field 51.
  if (fields.size() < 49) return std::nullopt;
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  // Accepts a field only when the number uses all of it; a minus sign, a trailing character or an
  // overflow fails.
  const auto number = [](std::string_view field, std::uintptr_t& out) {
    const auto [ptr, error] = std::from_chars(field.data(), field.data() + field.size(), out);
    return error == std::errc() && ptr == field.data() + field.size();
  };
  // Two zeros or an empty range fail start >= end, so the caller gets either a block of at least
  // one byte or nothing.
  if (!number(fields[47], start) || !number(fields[48], end) || start >= end) return std::nullopt;
  return std::make_pair(start, end);
}

// Removes `name` from the environment and wipes its entries from the initial
// environment block, where unsetenv leaves them readable in
// /proc/PID/environ. Entries that setenv put elsewhere belong to the C
// library and are only unset.
void remove_from_environment(const char* name) {
  const std::size_t length = std::strlen(name);
  // The pointers are gathered before unsetenv, which takes them out of environ; afterwards there
  // would be no way to find the text to wipe. A name may occur more than once, so the scan does
  // not stop at the first match.
  std::vector<char*> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    // The '=' check keeps a longer name with the same beginning from matching. Reading that
    // position is within the string, since the first `length` characters were equal.
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') entries.push_back(*entry);
  }
  ::unsetenv(name);
  if (entries.empty()) return;
  const auto block = initial_environment_block();
  if (!block) return;
  for (char* entry : entries) {
    const auto at = reinterpret_cast<std::uintptr_t>(entry);
    const std::size_t size = std::strlen(entry);
    // The size leaves out the terminating zero, which needs no wiping. An entry outside the block
    // stays as it is.
    if (at >= block->first && at + size <= block->second) std::memset(entry, 0, size);
  }
}

// The outcome changes nothing but the log. The guard comes by value, so the coroutine's frame
// keeps it alive for as long as the check waits.
boost::asio::awaitable<void> startup_check(std::shared_ptr<zir::toolserver::AuthGuard> guard) {
  const std::optional<zir::toolserver::AuthCheckError> refused = co_await guard->ensure_valid();
  if (!refused) {
    quenlor::log::info("zirserve: startup auth check OK");
  } else {
    quenlor::log::warn("zirserve: startup auth check failed (will retry on each tool call): " + refused->message);
  }
}

}  // namespace sidecar_detail

// Reads from left to right, and the first help flag or mistake decides: "--help" after an unknown
// argument still yields the error. Both "--name value" and "--name=value" are taken, and "--name="
// gives an empty path rather than an error.
CommandLine parse_command_line(const std::vector<std::string>& arguments) {
  Args args;
  bool watchlist_seen = false;
  bool cache_seen = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-h" || argument == "--help") return ShowHelp{};
    std::string option = argument;
    std::optional<std::string> value;
    // Only the first '=' splits: "--vesko-cache-dir=/a=b" gives the value "/a=b".
    if (const std::size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string::npos) {
      option = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    const bool watchlist = option == sidecar_detail::kWatchlistOption;
    const bool cache = option == sidecar_detail::kCacheOption;
    if (!watchlist && !cache) return UsageError{"error: unexpected argument '" + argument + "' found"};
    // Tested before the value is looked for, so a repeated option without a value is reported as
    // repeated.
    if ((watchlist && watchlist_seen) || (cache && cache_seen)) {
      return UsageError{"error: the argument '" + option + "' cannot be used multiple times"};
    }
    if (!value) {
      if (i + 1 >= arguments.size()) {
        return UsageError{"error: a value is required for '" + option + "' but none was supplied"};
      }
      // The next argument is taken whatever it looks like, and the increment hides it from the
      // loop: after "--watchlist-store", "--help" is a path.
      value = arguments[++i];
    }
    if (watchlist) {
      args.watchlist_store = *value;
      watchlist_seen = true;
    } else {
      args.vesko_cache_dir = *value;
      cache_seen = true;
    }
  }
  // An option that was not given keeps the default from Args.
  return args;
}

// The option names and defaults are written out here a second time; a change to the option
// constants or to Args must be made in this text too.
std::string usage_text() {
  return "zirserve (stdio JSON-RPC)\n"
         "\n"
         "Usage: zirserve [OPTIONS]\n"
         "\n"
         "Options:\n"
         "      --watchlist-store <WATCHLIST_STORE>\n"
         "          Path to watchlists.json store (for custom watchlists) [default: ~/.quenlor/watchlists.json]\n"
         "      --vesko-cache-dir <VESKO_CACHE_DIR>\n"
         "          Cache directory used by the Vesko data provider (provider=\\\"vesko\\\") "
         "[default: ~/.quenlor/zir_data]\n"
         "  -h, --help\n"
         "          Print help\n";
}

std::optional<zir::toolserver::Credentials> take_credentials_from_environment() {
  const std::optional<std::string> email = sidecar_detail::environment_text("QUENLOR_EMAIL");
  const std::optional<std::string> token = sidecar_detail::environment_text("QUENLOR_ACCESS_TOKEN");
  sidecar_detail::remove_from_environment("QUENLOR_EMAIL");
  sidecar_detail::remove_from_environment("QUENLOR_ACCESS_TOKEN");
  // Tested only after both removals, so half a pair is gone from the environment as well.
  if (!email || !token || email->empty() || token->empty()) return std::nullopt;
  return zir::toolserver::Credentials{*email, *token};
}

std::optional<std::string> profile_url_override_from_environment() {
  return sidecar_detail::environment_text("QUENLOR_PROFILE_URL");
}

std::size_t max_optimize_combinations_from_environment() {
  const std::optional<std::string> value = sidecar_detail::environment_text("QUENLOR_MAX_OPTIMIZE_COMBINATIONS");
  // A value that is not valid UTF-8 arrives here as unset and also gives the default.
  if (!value) return zir::toolserver::kDefaultMaxOptimizeCombinations;
  std::string_view text = *value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return zir::toolserver::kDefaultMaxOptimizeCombinations;
  std::size_t limit = 0;
  // from_chars takes no plus sign and reports an overflow. " 250 " gives 250 after the trimming,
  // while "1e3" stops at the "e" and throws.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  if (error != std::errc() || end != text.data() + text.size() || limit == 0) {
    throw std::runtime_error("Invalid QUENLOR_MAX_OPTIMIZE_COMBINATIONS value '" + std::string(text) +
                             "': expected a whole number of at least 1");
  }
  return limit;
}

zir::toolserver::ServerConfig server_config(const Args& args) {
  zir::toolserver::ServerConfig config;
  // Throws on an unusable value. run() calls this while it builds the loop's coroutine, so such a
  // value ends the program before any request is read.
  config.max_optimize_combinations = max_optimize_combinations_from_environment();
  config.watchlist_store = zir::toolserver::expand_tilde_path(args.watchlist_store).string();
  config.cache_dir = zir::toolserver::expand_tilde_path(args.vesko_cache_dir).string();
  return config;
}

void install_diagnostics() {
  quenlor::log::Setup setup;
  setup.default_level = quenlor::log::Level::info;
  setup.output = quenlor::log::Output::callback;
  // The whole line is built first and handed over in one call, so that it normally reaches
  // standard error in a single write.
  setup.callback = [](quenlor::log::Level level, std::string_view line) {
    std::string text = sidecar_detail::diagnostic_time();
    text.push_back(' ');
    text += sidecar_detail::level_label(level);
    text.push_back(' ');
    text.append(line);
    text.push_back('\n');
    sidecar_detail::write_stderr(text);
  };
  quenlor::log::setup(setup);
  // The level is fixed: no environment variable changes what zirserve reports.
  quenlor::log::set_level(quenlor::log::Level::info);
}

int run(int argc, char** argv) {
  namespace asio = boost::asio;
  quenlor::jsonrpc::ignore_broken_pipe_signal();
  install_diagnostics();
  // The tools evaluate scripts: every built-in function, and `new
  // Backtester()` in scripts.
  zir::install_function_library();
  zir::install_backtester_factory();

  const CommandLine command = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
  if (std::holds_alternative<ShowHelp>(command)) {
    const std::string usage = usage_text();
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (const auto* error = std::get_if<UsageError>(&command)) {
    sidecar_detail::write_stderr(error->message + "\n\n" + usage_text());
    return 2;
  }
  // Help and command-line errors have returned by now with the environment untouched. The
  // reference points into `command`, which lives as long as run().
  const Args& args = std::get<Args>(command);

  // Read once, then gone from the environment, before any thread starts.
  std::optional<zir::toolserver::Credentials> credentials = take_credentials_from_environment();
  std::optional<std::string> override_url = profile_url_override_from_environment();
  std::shared_ptr<EventLog> events = EventLog::from_environment();

  asio::io_context runtime(1);
  auto pool = std::make_shared<quenlor::async::BlockingPool>(2);
  auto guard = std::make_shared<zir::toolserver::AuthGuard>(zir::toolserver::AuthGuardSettings{},
                                                            std::move(override_url), std::move(credentials), pool);
  asio::co_spawn(runtime, sidecar_detail::startup_check(guard), asio::detached);

  std::exception_ptr failure;
  // Tells a loop that ended from a context that merely ran out of work: `failure` is null in both
  // cases.
  bool finished = false;
  asio::co_spawn(runtime,
                 run_stdio(server_config(args), guard, events, quenlor::jsonrpc::standard_output_lines(), {}),
                 [&](std::exception_ptr error) {
                   failure = error;
                   finished = true;
                   // Without this, run() would go on for as long as the start-up check has work
                   // pending.
                   runtime.stop();
                 });
  runtime.run();

  int status = 0;
  if (failure || !finished) {
    status = 1;
    try {
      // Rethrown so that the handlers below can sort the failure by type.
      if (failure) std::rethrow_exception(failure);
      sidecar_detail::write_stderr("Error: the request loop stopped unexpectedly\n");
    } catch (const std::bad_alloc&) {
      sidecar_detail::write_stderr("Error: out of memory\n");
    } catch (const std::exception& error) {
      sidecar_detail::write_stderr(std::string("Error: ") + error.what() + "\n");
    } catch (...) {
      sidecar_detail::write_stderr("Error: unknown failure\n");
    }
  }
  // The start-up check may still wait on the network, and the input reader on
  // a client that never closes its end: neither may hold the exit up.
  quenlor::log::flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // Runs no destructors and no exit handlers, so nothing waits for a thread to finish; it need not
  // flush stdio either, hence the explicit flushes above.
  std::_Exit(status);
}

}  // namespace zirserve
