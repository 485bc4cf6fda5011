/*
 * Runs one script-run helper per call, chosen by the "op" text of a JSON object, and returns its
 * result as JSON, so the helpers can be driven with plain data. The dispatcher at the end either
 * calls a helper directly or goes through a small adapter that reads the arguments and shapes the
 * answer. The readers at the top check presence and type first and throw an AppError naming the
 * key, before the helper sees the value. No state is kept between calls.
 */
#include "app/charts/script_runs_dev.h"

#include "app/charts/request_helpers.h"
#include "app/live/script_runs/live_run_params.h"
#include "app/script_runs/evidence/evidence.h"
#include "app/script_runs/replay_settings.h"
#include "app/script_runs/run_settings.h"
#include "app/script_runs/runtime_identity.h"
#include "app/script_runs/tool_arguments.h"
#include "app/shell/app_error.h"

namespace quenlor::app {
namespace {

using codec::JsonValue;

// Returns a reference into the line, so the line must outlive its use. Only absence is refused: a
// null member counts as present and is left to the caller's own type check.
const JsonValue& required(const JsonValue& line, const char* key) {
  const auto found = line.find(key);
  if (found == line.end()) throw AppError(std::string("`") + key + "` is required");
  return *found;
}

std::string required_text(const JsonValue& line, const char* key) {
  const JsonValue& value = required(line, key);
  if (!value.is_string()) throw AppError(std::string("`") + key + "` must be a string");
  return value.get<std::string>();
}

// One element of another type rejects the whole list; an empty array is accepted and gives an
// empty list.
std::vector<std::string> text_list(const JsonValue& value, const char* key) {
  if (!value.is_array()) throw AppError(std::string("`") + key + "` must be an array of strings");
  std::vector<std::string> out;
  for (const auto& element : value) {
    if (!element.is_string()) throw AppError(std::string("`") + key + "` must be an array of strings");
    out.push_back(element.get<std::string>());
  }
  return out;
}

JsonValue settings(const JsonValue& line) {
  WatchlistDocument document;
  // Absent and null both leave the document as default-constructed, so a request without
  // watchlists needs no special form.
  if (const auto found = line.find("watchlists"); found != line.end() && !found->is_null()) document = *found;
  const RunSettings s = read_run_settings(data_source_config(required(line, "params")), document);
  JsonValue out = JsonValue::object();
  out["start"] = zir::format_rfc3339_utc(s.start.at);
  out["end"] = zir::format_rfc3339_utc(s.end.at);
  out["timeframe"] = s.timeframe;
  out["barSize"] = s.bar_size.to_string();
  out["provider"] = s.provider;
  out["initialCapital"] = s.initial_capital;
  out["tickers"] = s.tickers;
  return out;
}

JsonValue runtime_id(const JsonValue& line) {
  const std::string script = required_text(line, "script");
  const JsonValue& config = required(line, "config");
  const JsonValue& cfg = data_source_config(config);
  std::vector<std::string> tickers;
  // An explicit list wins, even an empty one; the config's tickers are used only when the key is
  // absent. Null is not treated as absent here: text_list refuses it.
  if (const auto found = line.find("tickers"); found != line.end()) {
    tickers = text_list(*found, "tickers");
  } else {
    tickers = ticker_symbols_from_ds_cfg(cfg, std::nullopt);
  }
  static constexpr std::string_view kTimeframe[] = {"timeframe"};
  static constexpr std::string_view kProvider[] = {"provider"};
  // Start and end fall back separately: a range holding only a "start" text keeps it and takes the
  // default end. The text is passed on as written, without being parsed as a date.
  const auto range_text = [&](const char* key, std::string_view fallback) {
    const auto range = cfg.is_object() ? cfg.find("dateRange") : cfg.end();
    // A config that is not an object yields the end iterator above, so this single test covers
    // both that case and a missing range.
    if (range != cfg.end() && range->is_object()) {
      const auto value = range->find(key);
      if (value != range->end() && value->is_string()) return value->get<std::string>();
    }
    return std::string(fallback);
  };
  const std::string provider(cfg_str(cfg, kProvider).value_or(kDefaultProvider));
  const std::string timeframe(cfg_str(cfg, kTimeframe).value_or(kDefaultTimeframe));
  const std::string start = range_text("start", kDefaultRunStart);
  const std::string end = range_text("end", kDefaultRunEnd);
  const double capital = initial_capital_of(cfg);
  // The id and the identity below are built from the same provider, timeframe, dates, capital and
  // tickers; only the id also takes the script. Keep both argument lists in step, or the identity
  // shown would no longer describe the id.
  std::string id = compute_runtime_id(script, provider, timeframe, start, end, capital, tickers);
  JsonValue out = JsonValue::object();
  out["runtimeId"] = id;
  out["identity"] = codec::to_json_value(runtime_identity(provider, timeframe, start, end, capital, tickers));
  // Last use of the id, which is moved here; "runtimeId" had to be set before.
  out["marginRuntimeId"] = backtest_margin_runtime_id(std::move(id), config);
  return out;
}

JsonValue history_start(const JsonValue& line) {
  const auto instant = [&](const char* key) { return parse_run_date(required_text(line, key)); };
  // The arguments are evaluated in no fixed order, so when several keys are bad, which one the
  // error names is not fixed either.
  const zir::UtcDateTime start = grafyn_history_start(required(line, "request"), required_text(line, "script"),
                                                      parse_bar_size(required_text(line, "barSize")),
                                                      instant("fallbackStart"), instant("end"));
  JsonValue out = JsonValue::object();
  out["start"] = zir::format_rfc3339_utc(start);
  return out;
}

// The live run's text settings: "text" absent (or null) is the default.
std::optional<std::string_view> optional_text(const JsonValue& line) {
  const auto found = line.find("text");
  if (found == line.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) throw AppError("`text` must be a string");
  // The view points into the line's own string. get_ref is needed for that: get would return a
  // temporary, and the view would dangle.
  return std::string_view(found->get_ref<const std::string&>());
}

}  // namespace

// Ops are matched exactly, and each branch reads only its own keys, so a missing argument is
// reported only for the op that needs it.
JsonValue script_runs_dev_op(const JsonValue& line) {
  const std::string op = required_text(line, "op");
  if (op == "settings") return settings(line);
  if (op == "runtime_id") return runtime_id(line);
  if (op == "mcp_arguments") {
    return mcp_backtest_arguments(required_text(line, "script"), required(line, "config"),
                                  text_list(required(line, "tickers"), "tickers"));
  }
  if (op == "saved_arguments") return saved_backtest_arguments(required(line, "value"));
  if (op == "history_start") return history_start(line);
  // For this op and the next three, a missing "text" reaches the parser as no value, so the parser
  // supplies the default. An empty text is still passed on as text.
  if (op == "order_type") return codec::to_json_value(parse_live_order_type(optional_text(line)));
  if (op == "execution_mode") return codec::to_json_value(parse_live_execution_mode(optional_text(line)));
  if (op == "reconciliation_policy") return codec::to_json_value(parse_reconciliation_policy(optional_text(line)));
  if (op == "confidence_test") return codec::to_json_value(parse_confidence_test(optional_text(line)));
  if (op == "confidence_baseline") {
    const auto baseline = parse_confidence_baseline(required(line, "settings"));
    // No baseline is a valid answer and is returned as JSON null, not as an error.
    return baseline ? codec::to_json_value(*baseline) : JsonValue();
  }
  if (op == "eligibility_config") return eligibility_backtest_config(required(line, "request"));
  if (op == "eligibility_ref") {
    const EligibilityRef ref = eligibility_backtest_ref(required_text(line, "script"), required(line, "config"),
                                                        text_list(required(line, "tickers"), "tickers"));
    JsonValue out = JsonValue::object();
    out["ref"] = ref.reference;
    out["identity"] = codec::to_json_value(ref.identity);
    return out;
  }
  if (op == "replay_script") {
    const JsonValue& count = required(line, "tickerCount");
    // Checked before the conversion so that -1, 2.5 or "2" is refused instead of being turned into
    // some other count.
    if (!count.is_number_unsigned()) throw AppError("`tickerCount` must be a count");
    return portfolio_replay_script(required_text(line, "script"), required(line, "request"),
                                   count.get<std::size_t>());
  }
  if (op == "force_exit") return apply_force_exit_overrides(required_text(line, "script"), required(line, "settings"));
  if (op == "futures_commission") {
    return apply_saved_futures_commission(required_text(line, "script"), required(line, "settings"));
  }
  throw AppError("unknown op " + op);
}

}  // namespace quenlor::app
