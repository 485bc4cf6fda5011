#include "zir/toolserver/argument_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <system_error>

#include "common/file_io.h"
#include "common/log/log.h"
#include "zir/scripts/scripts.h"
#include "zir/toolserver/text_rules.h"
#include "zir/toolserver/tool_error.h"
#include "zir/value/value.h"

namespace zir::toolserver {
namespace argument_helpers_detail {

using text_rules::lower_ascii;
using text_rules::trim;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A calendar date "YYYY-MM-DD" (month and day of one or two digits), or the
// reason it is none, in the words of a date parser.
std::optional<UtcDateTime> parse_calendar_date(std::string_view text, std::string& reason) {
  std::size_t i = 0;
  const auto number = [&](std::size_t min_digits, std::size_t max_digits, int& out) {
    const std::size_t start = i;
    while (i < text.size() && i - start < max_digits && is_digit(text[i])) ++i;
    if (i - start < min_digits) return false;
    out = 0;
    for (std::size_t k = start; k < i; ++k) out = out * 10 + (text[k] - '0');
    return true;
  };
  const auto fail_at = [&](std::string_view why) {
    reason = i >= text.size() ? "premature end of input" : std::string(why);
    return std::nullopt;
  };
  int year = 0;
  int month = 0;
  int day = 0;
  if (!number(4, 4, year)) return fail_at("input contains invalid characters");
  if (i >= text.size() || text[i] != '-') return fail_at("input contains invalid characters");
  ++i;
  if (!number(1, 2, month)) return fail_at("input contains invalid characters");
  if (i >= text.size() || text[i] != '-') return fail_at("input contains invalid characters");
  ++i;
  if (!number(1, 2, day)) return fail_at("input contains invalid characters");
  if (i != text.size()) {
    reason = "trailing input";
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // The instant is a count of nanoseconds: a day outside about 1677-2262
  // would wrap round to a time centuries away.
  constexpr std::int64_t kLastWholeDay =
      std::numeric_limits<std::int64_t>::max() / (std::int64_t{86'400} * 1'000'000'000);
  if (!date.ok() || std::llabs(std::chrono::sys_days(date).time_since_epoch().count()) > kLastWholeDay) {
    reason = "input is out of range";
    return std::nullopt;
  }
  return UtcDateTime(std::chrono::sys_days(date));
}

struct TimeframeSpelling {
  std::string_view text;
  BarSize::Kind kind;
};

constexpr TimeframeSpelling kTimeframes[] = {
    {"1m", BarSize::Kind::Minute1},
    {"1mn", BarSize::Kind::Minute1},
    {"1min", BarSize::Kind::Minute1},
    {"1-min", BarSize::Kind::Minute1},
    {"minute", BarSize::Kind::Minute1},
    {"1minute", BarSize::Kind::Minute1},
    {"1-minute", BarSize::Kind::Minute1},
    {"5m", BarSize::Kind::Minute5},
    {"5mn", BarSize::Kind::Minute5},
    {"5min", BarSize::Kind::Minute5},
    {"5-min", BarSize::Kind::Minute5},
    {"5minute", BarSize::Kind::Minute5},
    {"5-minute", BarSize::Kind::Minute5},
    {"15m", BarSize::Kind::Minute15},
    {"15mn", BarSize::Kind::Minute15},
    {"15min", BarSize::Kind::Minute15},
    {"15-min", BarSize::Kind::Minute15},
    {"15minute", BarSize::Kind::Minute15},
    {"15-minute", BarSize::Kind::Minute15},
    {"30m", BarSize::Kind::Minute30},
    {"30mn", BarSize::Kind::Minute30},
    {"30min", BarSize::Kind::Minute30},
    {"30-min", BarSize::Kind::Minute30},
    {"30minute", BarSize::Kind::Minute30},
    {"30-minute", BarSize::Kind::Minute30},
    {"1h", BarSize::Kind::Hour1},
    {"1hr", BarSize::Kind::Hour1},
    {"hour", BarSize::Kind::Hour1},
    {"1hour", BarSize::Kind::Hour1},
    {"1-hour", BarSize::Kind::Hour1},
    {"4h", BarSize::Kind::Hour4},
    {"4hr", BarSize::Kind::Hour4},
    {"4hour", BarSize::Kind::Hour4},
    {"4-hour", BarSize::Kind::Hour4},
    {"1d", BarSize::Kind::Daily},
    {"day", BarSize::Kind::Daily},
    {"daily", BarSize::Kind::Daily},
    {"1w", BarSize::Kind::Weekly},
    {"week", BarSize::Kind::Weekly},
    {"weekly", BarSize::Kind::Weekly},
    {"1mo", BarSize::Kind::Monthly},
    {"month", BarSize::Kind::Monthly},
    {"monthly", BarSize::Kind::Monthly},
};

// The library never changes after it is built, so one instance serves every call.
const Scripts& script_library() {
  static const Scripts library;
  return library;
}

// Whether `path` is `root` or lies beneath it (both real paths).
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) {
      // A root written with a final separator ends in an empty element.
      return r->empty() && std::next(r) == root.end();
    }
  }
  return true;
}

// Whether a file's name is a script's: it ends in ".zir" (any letter case)
// and is not a dot-file. Settings and credentials files (auth.json,
// config.toml, .env) never are, so a script argument cannot hand out their
// bytes, whichever folder they lie in.
bool script_file_name(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return name.size() > 4 && name.front() != '.' && lower_ascii(std::string_view(name).substr(name.size() - 4)) == ".zir";
}

// The real path of an existing file when it may be read as a script;
// nothing when the argument names no script file. A script file that
// exists but may not be read is logged and skipped.
std::optional<std::filesystem::path> allowed_script_file(std::string_view named, const ScriptFiles& files) {
  if (named.empty() || named.size() > 4096 || named.find('\0') != std::string_view::npos) return std::nullopt;
  const std::filesystem::path expanded = expand_tilde_path(std::filesystem::path(std::string(named)));
  // Any other name is not a file name at all: the argument is script text.
  if (!script_file_name(expanded)) return std::nullopt;
  const std::string path = expanded.string();
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  std::error_code error;
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  if (error) return std::nullopt;
  const auto skip = [&](std::string_view why) -> std::optional<std::filesystem::path> {
    quenlor::log::warn("Script file not read", {{"path", real.string()}, {"reason", why}});
    return std::nullopt;
  };
  if (!S_ISREG(info.st_mode)) return skip("not a regular file");
  // A link named as a script is judged by the file it leads to.
  if (!script_file_name(real)) return skip("not named as a ZIR script");
  bool allowed = false;
  for (const auto& root : files.roots) allowed = allowed || lies_under(real, root);
  if (!allowed) return skip("outside the working folder, ~/.quenlor and the configured script folders");
  if (static_cast<std::uintmax_t>(info.st_size) > files.max_file_bytes) return skip("larger than the script size limit");
  return real;
}

std::string read_script_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) throw ToolError(std::strerror(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw ToolError(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw ToolError("not a regular file: " + path.string());
  std::string text;
  text.resize(max_bytes + 1);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ToolError(std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  // A file that grew past the limit after it was checked.
  if (done > max_bytes) throw ToolError("script file is larger than " + std::to_string(max_bytes) + " bytes: " + path.string());
  text.resize(done);
  return text;
}

void add_root(std::vector<std::filesystem::path>& roots, const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(folder, error);
  if (!error && std::filesystem::is_directory(real, error)) roots.push_back(std::move(real));
}

}  // namespace argument_helpers_detail

using argument_helpers_detail::add_root;
using argument_helpers_detail::allowed_script_file;
using argument_helpers_detail::kTimeframes;
using argument_helpers_detail::parse_calendar_date;
using argument_helpers_detail::read_script_file;
using argument_helpers_detail::script_library;
using argument_helpers_detail::TimeframeSpelling;
using text_rules::lower_ascii;
using text_rules::trim;

UtcDateTime parse_date(std::string_view text) {
  return parse_date(text, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
}

UtcDateTime parse_date(std::string_view text, UtcDateTime now) {
  const std::string lower = lower_ascii(text);
  if (lower == "today" || lower == "latest") return std::chrono::floor<std::chrono::days>(now);
  if (const auto instant = parse_rfc3339(text)) return *instant;
  std::string reason;
  if (const auto date = parse_calendar_date(text, reason)) return *date;
  throw ToolError("Invalid date '" + std::string(text) + "'. Expected YYYY-MM-DD or RFC3339.", reason);
}

BarSize parse_bar_size(std::string_view text) {
  const std::string key = lower_ascii(trim(text));
  for (const TimeframeSpelling& spelling : kTimeframes) {
    if (spelling.text == key) return BarSize(spelling.kind);
  }
  throw ToolError("Invalid timeframe '" + key +
                  "'. Try one of: 1min, 5min, 15min, 30min, 1h, 4h, daily, weekly, monthly");
}

ScriptFiles ScriptFiles::for_config(const ServerConfig& config) {
  ScriptFiles files;
  std::error_code error;
  const std::filesystem::path working = std::filesystem::current_path(error);
  // A program started from the file-system root (as desktop applications
  // start their helpers) has no project folder: "/" would allow every file.
  if (!error && working != working.root_path()) add_root(files.roots, working);
  if (const auto home = home_directory()) add_root(files.roots, *home / ".quenlor");
  for (const auto& folder : config.script_dirs) add_root(files.roots, expand_tilde_path(folder));
  return files;
}

std::string load_script(std::string_view named, const ScriptFiles& files) {
  if (const auto file = allowed_script_file(named, files)) return read_script_file(*file, files.max_file_bytes);
  try {
    return script_library().get(named);
  } catch (const ScriptError&) {
    // Not a library script: try the inline forms.
  }
  // One line holding ";" is a script, whether or not it parses: its own
  // syntax error tells the caller more than "not found" would. Only a name
  // of a script file that is not there stays a missing file.
  const bool inline_text = named.find('\n') != std::string_view::npos || named.find('\r') != std::string_view::npos ||
                           (named.find(';') != std::string_view::npos && !named.ends_with(".zir"));
  if (!inline_text) {
    throw ToolError("ZIR script not found: " + std::string(named) + ". (tried file path, script library, and inline)");
  }
  // Inline text is held to a script file's limit: parsing and checking a
  // script take tens of times its size.
  if (named.size() > files.max_file_bytes) {
    throw ToolError("ZIR script is larger than " + std::to_string(files.max_file_bytes) +
                    " bytes: " + std::to_string(named.size()) + " bytes given inline");
  }
  return std::string(named);
}

std::optional<std::string> non_empty_string(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::filesystem::path> home_directory() { return quenlor::files::home_directory(); }

std::filesystem::path expand_tilde_path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text != "~" && !text.starts_with("~/")) return path;
  const auto home = home_directory();
  if (!home) return path;
  if (text == "~") return *home;
  return *home / text.substr(2);
}

std::filesystem::path symbol_index_path() {
  const char* configured = std::getenv("QUENLOR_SYMBOL_INDEX_FILE");
  return expand_tilde_path(configured != nullptr ? std::filesystem::path(configured)
                                                 : std::filesystem::path("~/.quenlor/symbol_search_index.json"));
}

std::vector<double> value_array_to_f64_vec(const Value& value) {
  const Array* array = value.get_if<Array>();
  if (array == nullptr) throw ToolError("Expected array value", "Cannot convert to array");
  const std::size_t rank = array->rank();
  if (rank == 1 || rank == 2) {
    try {
      // Row-major storage: a tickers-by-bars array is already row after row.
      return array->to_f64_vector();
    } catch (const std::exception& error) {
      if (rank == 1) throw ToolError("Failed to convert array to f64 vec", error.what());
      throw ToolError(error.what());
    }
  }
  std::string dims = "[";
  for (std::size_t i = 0; i < rank; ++i) {
    if (i > 0) dims += ", ";
    dims += std::to_string(array->dim(i));
  }
  dims += "]";
  throw ToolError("Unsupported array dims " + dims);
}

std::string apply_commission_per_contract(std::string_view script, double commission) {
  if (!std::isfinite(commission) || commission < 0.0 || commission >= 1e100) {
    throw ToolError("commission_per_contract must be finite and nonnegative");
  }
  // Fixed notation with the fewest digits that read back as the same double:
  // 2.5, 3 (not 3.0), 0.85, never an exponent.
  std::array<char, 160> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), commission == 0.0 ? 0.0 : commission,
                                     std::chars_format::fixed);
  std::string out(script);
  out += "\n// Resolved futures commission: per contract per order side\n";
  out += "SetOption(\"CommissionMode\", 3);\n";
  out += "SetOption(\"CommissionAmount\", ";
  out.append(digits.data(), written.ptr);
  // A literal without a point past 2^63 - 1 is a whole number the parser
  // refuses; with the point it is the real it was given as.
  if (commission >= 0x1p63 && std::string_view(digits.data(), written.ptr).find('.') == std::string_view::npos) {
    out += ".0";
  }
  out += ");\n";
  return out;
}

void validate_futures_commission_universe(std::span<const Ticker> tickers) {
  bool all_futures = !tickers.empty();
  for (const Ticker& ticker : tickers) all_futures = all_futures && ticker.is_futures();
  if (!all_futures) {
    throw ToolError(
        "Per-contract futures commission requires a futures-only universe; use explicit script or basis-point costs "
        "for mixed portfolios");
  }
}

void require_live_provider_for_intraday(std::string_view provider, std::string_view timeframe, BarSize bar_size) {
  if (provider != "vesko" || !bar_size.is_intraday()) return;
  throw ToolError("Intraday timeframe '" + std::string(timeframe) +
                  "' was requested but no live intraday data provider is connected (the default 'vesko' provider "
                  "only serves daily bars). STOP and ask the user to connect IB TWS or Futu OpenD before retrying "
                  "with provider=\"tws\" or provider=\"futu\" \xE2\x80\x94 do not fall back to daily data or another "
                  "workaround without the user's explicit approval.");
}

}  // namespace zir::toolserver
