/*
 * Locates the collector script, turns the screening settings into its command line, runs it as a
 * child process and accepts its output only after a chain of checks. run_inplay_refresh drives the
 * rest: skill_dir gives the folder, inplay_arguments the options and collector_timeout the
 * deadline, then the captured bytes pass through the UTF-8, JSON and payload checks in that order.
 * Failures handled here become AppError. No state is kept between calls, but the environment is
 * read again on each run.
 */
#include "app/day_trading/inplay.h"

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/shell/app_error.h"
#include "common/codec/record.h"
#include "common/codec/utf8.h"
#include "common/process/capture.h"

#ifndef QUENLOR_SKILLS_DATA_DIR
#define QUENLOR_SKILLS_DATA_DIR "data/skills"
#endif

namespace quenlor::app::day_trading {

namespace {

namespace fs = std::filesystem;
using codec::JsonValue;

// Without a precision, to_chars writes the fewest digits that read back as the same double. The
// longest fixed forms stay under 400 characters (309 digits for the largest value, some 330 for
// the tiniest), so the error code needs no check.
std::string number_text(double value) {
  char text[400];
  const auto done = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, done.ptr);
}

// An empty list means the same as an absent one, so clearing a filter selects everything. {"a",
// "b"} gives "a,b".
std::string joined_or_all(const std::optional<std::vector<std::string>>& values) {
  if (!values || values->empty()) return "all";
  std::string out;
  for (const std::string& value : *values) {
    if (!out.empty()) out += ',';
    out += value;
  }
  return out;
}

// Thrown from the output callback to abandon a capture. Its own type lets run_inplay_refresh tell
// an oversized output from a failure to run the process.
struct OutputTooLarge : std::runtime_error {
  OutputTooLarge() : std::runtime_error("output too large") {}
};

}  // namespace

fs::path skill_dir() {
  fs::path base = QUENLOR_SKILLS_DATA_DIR;
#ifdef QUENLOR_DEV_COMMANDS
  if (const char* given = std::getenv("QUENLOR_SKILLS_DATA_DIR"); given && *given) base = given;
#endif
  const fs::path dir = base / "day-trading-inplay";
  std::error_code missing;
  // The error_code overload does not throw, so a path that cannot be examined is reported just
  // like a missing script.
  if (!fs::exists(dir / "scripts" / "inplay_collect.py", missing) || missing) {
    throw AppError("day-trading-inplay collector script was not found");
  }
  // The child starts with this folder as its working directory. A relative script path would be
  // looked up from inside the folder itself and not be found.
  return fs::absolute(dir);
}

std::string script_direction(const std::optional<std::string>& direction) {
  if (direction && (*direction == "long" || *direction == "short")) return *direction;
  return "all";
}

void validate_inplay_payload(const JsonValue& payload) {
  // Gives null both for a missing key and for a value that is not an object, so callers need one
  // test. A trading day that is a plain number is thus reported as missing its date.
  const auto member = [](const JsonValue& object, const char* key) -> const JsonValue* {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
  };
  const JsonValue* version = member(payload, "schema_version");
  // Only the string "1.0" passes; the JSON number 1.0 is refused.
  if (!version || !version->is_string() || version->get_ref<const std::string&>() != "1.0") {
    throw AppError("unsupported or missing InplayWatchlist schema_version");
  }
  const JsonValue* days = member(payload, "trading_days");
  if (!days || !days->is_array()) throw AppError("InplayWatchlist missing trading_days array");
  // An empty trading_days array is valid, and so is a day whose stocks array is empty.
  for (const JsonValue& day : *days) {
    const JsonValue* date = member(day, "date");
    if (!date || !date->is_string()) throw AppError("InplayWatchlist trading day missing date");
    const JsonValue* stocks = member(day, "stocks");
    if (!stocks || !stocks->is_array()) throw AppError("InplayWatchlist trading day missing stocks array");
  }
}

std::vector<std::string> inplay_arguments(const InplayRefreshConfig& config, const fs::path& skill) {
  // Out-of-range requests are adjusted, not refused: 0 becomes 1 and 30 becomes 10.
  const std::uint32_t days = std::clamp<std::uint32_t>(config.days_requested.value_or(1), 1, 10);
  return {(skill / "scripts" / "inplay_collect.py").string(),
          "--days", std::to_string(days),
          "--min-gap", number_text(config.min_gap_pct.value_or(4.0)),
          "--min-rvol", number_text(config.min_rvol.value_or(2.0)),
          "--min-price", number_text(config.min_price.value_or(1.0)),
          "--min-volume", "0",
          "--max-results", std::to_string(config.max_results_per_day.value_or(20)),
          "--catalysts", joined_or_all(config.include_catalysts),
          "--tiers", joined_or_all(config.tiers),
          "--direction", script_direction(config.direction),
          "--market", config.market.value_or("america")};
}

std::string exit_status_text(int status) {
  if (process::exited_normally(status)) return "exit status: " + std::to_string(process::exit_code_of(status));
  const int sig = process::terminating_signal(status);
  // sigabbrev_np returns null for a number it has no name for; the text then holds the number
  // alone.
  const char* name = ::sigabbrev_np(sig);
  return "signal: " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : std::string());
}

std::chrono::seconds collector_timeout() {
  if (const char* given = std::getenv("QUENLOR_INPLAY_TIMEOUT_SECS"); given && *given) {
    std::uint64_t seconds = 0;
    const char* end = given + std::char_traits<char>::length(given);
    const auto done = std::from_chars(given, end, seconds);
    // The whole text must be digits, so "30s" and "-5" fall back to 300. So does anything above
    // 86400, one day: 90000 gives 300 seconds, not a shortened day.
    if (done.ec == std::errc() && done.ptr == end && seconds > 0 && seconds <= 86'400) {
      return std::chrono::seconds(seconds);
    }
  }
  return std::chrono::seconds(300);
}

JsonValue run_inplay_refresh(const InplayRefreshConfig& config) {
  const fs::path skill = skill_dir();
  process::SpawnRequest request;
  request.program = "python3";
  request.args = inplay_arguments(config, skill);
  request.cwd = skill;
  request.stdin_stream = process::Stdio::null();
  // Read once, so the timeout message names the limit that was really applied.
  const auto timeout = collector_timeout();
  std::string out;
  process::CaptureLimits limits;
  limits.timeout = timeout;
  limits.max_bytes = kMaxCollectorOutput + 1;  // one byte more shows the output is too long
  limits.on_out = [&out](std::string_view bytes) {
    out.append(bytes);
    // Exactly kMaxCollectorOutput bytes are still accepted; the next byte throws.
    if (out.size() > kMaxCollectorOutput) throw OutputTooLarge();
  };
  process::Captured captured;
  try {
    captured = process::run_and_capture(std::move(request), limits);
  } catch (const OutputTooLarge&) {
    throw AppError("day-trading collector output exceeds " + std::to_string(kMaxCollectorOutput) + " bytes");
  } catch (const std::system_error& e) {
    throw AppError(std::string("failed to run day-trading collector: ") + e.what());
  }
  // Tested before the status, since a collector stopped at the deadline would otherwise be
  // reported as failed by a signal.
  if (captured.timed_out) {
    throw AppError("day-trading collector timed out after " + std::to_string(timeout.count()) + " s");
  }
  if (!captured.status) throw AppError("failed to run day-trading collector: the collector could not be reaped");
  if (*captured.status != 0) {
    std::string_view err = captured.err;
    // Keeps the end of the error output. The cut may fall inside a multi-byte character, which is
    // why the text goes through lossy_utf8.
    if (err.size() > kCollectorErrorTail) err.remove_prefix(err.size() - kCollectorErrorTail);
    const std::string text = codec::lossy_utf8(err);
    throw AppError("day-trading collector failed with status " + exit_status_text(*captured.status) + ": " +
                   std::string(codec::trim_unicode_white_space(text)));
  }
  if (!codec::is_valid_utf8(out)) throw AppError("collector stdout was not UTF-8: invalid utf-8 sequence");
  JsonValue payload;
  try {
    payload = codec::read_json_text<JsonValue>(out);
  } catch (const codec::CodecError& e) {
    throw AppError(std::string("collector returned invalid JSON: ") + e.what());
  }
  validate_inplay_payload(payload);
  return payload;
}

}  // namespace quenlor::app::day_trading
