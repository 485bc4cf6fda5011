#pragma once
// The rules that turn the text arguments of the formula tools into values:
// dates, bar sizes, scripts, paths and numbers, with the checks that guard a
// per-contract futures commission and intraday requests. The application's
// own script runs use the same bar-size, path and commission rules, so that
// a timeframe or a commission means the same thing everywhere.
//
// Errors: each operation throws ToolError with the message below; those with
// a cause keep the underlying failure beneath it.
//
//   parse_date          "Invalid date '{text}'. Expected YYYY-MM-DD or RFC3339."
//   parse_bar_size      "Invalid timeframe '{text}'. Try one of: 1min, 5min, 15min, 30min, 1h, 4h, daily,
//                       weekly, monthly"
//   load_script         "ZIR script not found: {named}. (tried file path, script library, and inline)",
//                       "ZIR script is larger than {max} bytes: {size} bytes given inline"
//   value_array_to_f64_vec  "Expected array value" (cause "Cannot convert to array"),
//                       "Failed to convert array to f64 vec", "Unsupported array dims [2, 3, 4]"
//   apply_commission_per_contract  "commission_per_contract must be finite and nonnegative"
//   validate_futures_commission_universe  "Per-contract futures commission requires a futures-only universe; ..."
//   require_live_provider_for_intraday    "Intraday timeframe '{timeframe}' was requested but ..."
//
// Tools that evaluate scripts make their interpreter through the engine's run
// entry point, not here (see dispatch.h).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zir/market/bar_size.h"
#include "zir/market/ticker.h"
#include "zir/market/utc_time.h"
#include "zir/toolserver/server_config.h"

namespace zir {
class Value;
}

namespace zir::toolserver {

// "today" or "latest" in any letter case: the current UTC date at midnight;
// otherwise an RFC 3339 date-time, as that instant; otherwise a calendar date
// YYYY-MM-DD at midnight UTC. The text is taken as it is (not trimmed).
UtcDateTime parse_date(std::string_view text);
// Same, with the current instant given (tests).
UtcDateTime parse_date(std::string_view text, UtcDateTime now);

// A timeframe text, trimmed and ASCII-lower-cased, from the fixed table of
// spellings ("1m" one minute, "1mo" one month; plurals are refused).
BarSize parse_bar_size(std::string_view text);

// Where load_script may read script files: regular files of at most
// max_file_bytes, named as scripts (the name, and that of the file a link
// leads to, ends in ".zir" in any letter case and is no dot-file), whose
// real path (symbolic links resolved) lies under one of the roots. Outside
// input names the file, so nothing else is read.
struct ScriptFiles {
  std::vector<std::filesystem::path> roots;
  std::size_t max_file_bytes = std::size_t{1} << 20;

  // The working folder (unless it is the file-system root), ~/.quenlor and
  // the config's script folders (those that exist, with their real paths).
  static ScriptFiles for_config(const ServerConfig& config);
};

// The script text named by `named`, tried in this order: a readable script
// file (a leading "~/" is the home directory; only a name ScriptFiles
// allows is opened, any other name is no file name at all; a script file
// that exists but is not allowed is skipped with a warning in the log); a
// script of the built-in library; the text itself when it holds a line
// break, or a ";" and does not end in ".zir" (a one-line script that does
// not parse is still the script, so the caller sees its syntax error rather
// than "not found"). Text longer than max_file_bytes is no script:
// "ZIR script is larger than {max} bytes: {size} bytes given inline".
std::string load_script(std::string_view named, const ScriptFiles& files);

// Nothing stays nothing; a text is trimmed and is nothing when empty.
std::optional<std::string> non_empty_string(std::optional<std::string> text);

// The user's home directory: HOME when set and not empty, else the account's
// home from the password database; nothing when neither is known.
std::optional<std::filesystem::path> home_directory();

// "~" alone, or "~/" and a rest, with the home directory in place of "~";
// every other path (also "~user/...") and any path when the home directory
// is unknown come back unchanged.
std::filesystem::path expand_tilde_path(const std::filesystem::path& path);

// QUENLOR_SYMBOL_INDEX_FILE when set, else "~/.quenlor/symbol_search_index.json",
// through expand_tilde_path.
std::filesystem::path symbol_index_path();

// The numbers of an array value: a one-dimensional array in order, a
// tickers-by-bars array row after row.
std::vector<double> value_array_to_f64_vec(const Value& value);

// The script followed by a line break and three lines that set a per-contract
// commission of `commission` (written in the shortest round-trip decimal
// form, never with an exponent).
std::string apply_commission_per_contract(std::string_view script, double commission);

// Succeeds only for a non-empty list of futures contracts.
void validate_futures_commission_universe(std::span<const Ticker> tickers);

// Fails when `provider` is exactly "vesko" and the bar size is intraday; the
// message quotes `timeframe` as the caller gave it.
void require_live_provider_for_intraday(std::string_view provider, std::string_view timeframe, BarSize bar_size);

}  // namespace zir::toolserver
