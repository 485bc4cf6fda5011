/*
 * Moves backtest settings between two shapes: a view's run configuration, with keys such as
 * dateRange and watchlistId, and the tool's flat argument object, with start_date and watchlist.
 * mcp_backtest_arguments goes from the first to the second, and the saved_report functions lead
 * back to a configuration for reruns. Saved arguments travel inside the configuration under
 * "backtest_arguments"; when that member is an object, mcp_backtest_arguments builds on it instead
 * of reading the view's settings afresh.
 */
#include "app/script_runs/tool_arguments.h"

#include <algorithm>

#include "app/dashboard_store/strategy_reports.h"
#include "app/script_runs/run_settings.h"
#include "common/ascii_case.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"
#include "common/uuid.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;
using codec::json_member;

// Adds the key at the end, or replaces its value in place.
void set(JsonValue& object, std::string_view key, JsonValue value) { object[std::string(key)] = std::move(value); }

}  // namespace

bool is_credential_key(std::string_view key) noexcept {
  // A fixed buffer spares the check an allocation. Separators are skipped before the length test,
  // and the longest listed name, "cfaigauthorization", takes 18 of the 32 bytes. "X-API-Key" folds
  // to "xapikey" and matches.
  char folded[32];
  std::size_t n = 0;
  for (const char c : key) {
    if (c == '-' || c == '_') continue;
    if (n == sizeof folded) return false;  // longer than every credential name
    folded[n++] = ascii_lower(c);
  }
  const std::string_view name(folded, n);
  return std::find(kCredentialKeys.begin(), kCredentialKeys.end(), name) != kCredentialKeys.end();
}

void remove_auth(JsonValue& value) {
  if (value.is_object()) {
    // Members move into a new object because erasing during the walk would disturb the iterator. A
    // credential key goes together with its whole value, so there is no need to descend into it.
    JsonValue kept = JsonValue::object();
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (is_credential_key(it.key())) continue;
      remove_auth(it.value());
      kept[it.key()] = std::move(it.value());
    }
    value = std::move(kept);
  } else if (value.is_array()) {
    for (auto& element : value) remove_auth(element);
  }
}

JsonValue report_value_without_credentials(JsonValue value) {
  remove_auth(value);
  return value;
}

std::string tool_timeframe(const JsonValue* timeframe) {
  if (timeframe == nullptr || !timeframe->is_string()) return "daily";
  const std::string& given = timeframe->get_ref<const std::string&>();
  const std::string folded = ascii_lower(codec::trim_unicode_white_space(given));
  if (folded.empty() || folded == "d" || folded == "1d" || folded == "day") return "daily";
  if (folded == "1w" || folded == "wk" || folded == "1wk") return "weekly";
  if (folded == "1mo" || folded == "1mth" || folded == "month") return "monthly";
  // "weekly" and "monthly" also leave here, since the lists above hold just the short forms; "
  // Weekly " therefore keeps its blanks and capital.
  return given;
}

JsonValue saved_backtest_arguments(const JsonValue& value) {
  JsonValue out = JsonValue::object();
  if (!value.is_object()) return out;
  // Walking the key list instead of the value drops unlisted keys and fixes the order of the
  // result.
  for (const auto key : kBacktestArgumentKeys) {
    if (const JsonValue* v = json_member(value, key)) out[std::string(key)] = *v;
  }
  // No listed key is itself a credential name, so this pass is for names nested inside values such
  // as futures_margin_config.
  remove_auth(out);
  return out;
}

JsonValue mcp_backtest_arguments(std::string_view script, const JsonValue& config,
                                 const std::vector<std::string>& tickers) {
  const JsonValue* frozen = json_member(config, "backtest_arguments");
  if (frozen != nullptr && frozen->is_object()) {
    // Saved arguments win here: dates, provider and symbols stay as frozen, and the tickers
    // parameter is not used. The script and the execution keys are laid over them, so "leverage":
    // 2 in the configuration replaces a saved 1.
    JsonValue args = saved_backtest_arguments(*frozen);
    set(args, "script", std::string(script));
    for (const auto key : kExecutionKeys) {
      if (const JsonValue* v = json_member(config, key)) set(args, key, *v);
    }
    return args;
  }
  // A "backtest_arguments" that is not an object gives an empty start, not a copy of the
  // configuration; the steps below then fill in the title, dates, timeframe and the rest.
  JsonValue args = saved_backtest_arguments(frozen != nullptr ? *frozen : config);
  set(args, "script", std::string(script));
  if (!args.contains("title")) set(args, "title", "Strategy Backtest");
  const JsonValue* range = json_member(config, "dateRange");
  const JsonValue* start = range ? json_member(*range, "start") : nullptr;
  const JsonValue* end = range ? json_member(*range, "end") : nullptr;
  set(args, "start_date", start && start->is_string() ? *start : JsonValue(std::string(kDefaultRunStart)));
  set(args, "end_date", end && end->is_string() ? *end : JsonValue(std::string(kDefaultRunEnd)));
  set(args, "timeframe", tool_timeframe(json_member(config, "timeframe")));
  const JsonValue* provider = json_member(config, "provider");
  set(args, "provider", provider && provider->is_string() ? *provider : JsonValue(std::string(kDefaultProvider)));
  // When no capital key reads as a number, an initial_capital already copied from the
  // configuration stays as it is.
  if (const auto capital = numeric_ds_field(config, kToolCapitalKeys)) set(args, "initial_capital", *capital);
  for (const auto key : kPassThroughKeys) {
    if (const JsonValue* v = json_member(config, key)) set(args, key, *v);
  }
  const JsonValue* watchlist = json_member(config, "watchlistId");
  const std::string_view list_id =
      watchlist && watchlist->is_string() ? codec::trim_unicode_white_space(watchlist->get_ref<const std::string&>())
                                          : std::string_view();
  if (!list_id.empty()) {
    set(args, "watchlist", std::string(list_id));
    // The configuration may have brought its own symbols through saved_backtest_arguments; they
    // are removed so that the watchlist is the one source. An id that is blank after trimming
    // counts as none and the tickers are sent.
    args.erase("tickers");
    args.erase("index");
  } else {
    set(args, "tickers", tickers);
  }
  return args;
}

std::pair<std::string, JsonValue> saved_report_rerun_inputs(const StrategyReportSnapshot& snapshot) {
  JsonValue config = JsonValue::object();
  // This is the key that mcp_backtest_arguments looks for, so a rerun starts from the snapshot's
  // arguments.
  config["backtest_arguments"] = snapshot.arguments;
  config["report_scope"] = codec::to_json_value(snapshot.scope);
  return {snapshot.script_source, std::move(config)};
}

JsonValue saved_report_backtest_config(const JsonValue& config) {
  JsonValue out = config;
  const JsonValue* saved = json_member(config, "backtest_arguments");
  if (saved == nullptr || !saved->is_object()) return out;
  const auto or_null = [&](std::string_view key) {
    const JsonValue* v = json_member(*saved, key);
    return v ? *v : JsonValue(nullptr);
  };
  // The range is replaced as a whole: a date the saved arguments lack becomes null, and the view's
  // old date does not show through. The keys below differ, as a missing one leaves the
  // configuration's value in place.
  JsonValue range = JsonValue::object();
  range["start"] = or_null("start_date");
  range["end"] = or_null("end_date");
  set(out, "dateRange", std::move(range));
  for (const char* key : {"timeframe", "provider", "initial_capital", "tickers"}) {
    if (const JsonValue* v = json_member(*saved, key)) set(out, key, *v);
  }
  if (const JsonValue* v = json_member(*saved, "watchlist")) set(out, "watchlistId", *v);
  return out;
}

JsonValue saved_report_replay_config(const JsonValue& config) {
  JsonValue out = saved_report_backtest_config(config);
  // The report id is one of the things that extend the margin runtime id, so a fresh one gives
  // each replay an id apart from the saved report's.
  if (out.is_object() && out.contains("report_scope")) set(out, "report_id", "rerun-" + new_uuid_v4());
  return out;
}

}  // namespace quenlor::app
