/*
 * Ties a live request to one exact backtest and writes that backtest's metrics as signed evidence.
 * On the request side, a configuration is checked against the recorded backtest arguments, merged
 * with them, and reduced to a run identity and a reference string. On the writing side, the
 * overloads taking an EvidenceKey either log why no key exists or unwrap it and forward to the
 * overloads taking the key itself, which end in one function that builds and stores the artifact.
 * Both sides use the same defaults for absent settings, since a different default would give a
 * different identity. Checks throw, while the final write logs standard exceptions and returns.
 */
#include "app/script_runs/evidence/evidence.h"

#include <array>
#include <cmath>

#include "app/live/eligibility/eligibility_rules.h"
#include "app/script_runs/run_settings.h"
#include "app/script_runs/tool_arguments.h"
#include "app/shell/app_error.h"
#include "common/ascii_case.h"
#include "common/codec/json_lookup.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace {

using codec::json_member;
using codec::JsonValue;

constexpr std::array<std::string_view, 4> kEligibilityProviderKeys = {"eligibilityProvider", "eligibility_provider",
                                                                       "backtestProvider", "backtest_provider"};
// The order matters when several settings differ: the first differing name in this list is the one
// reported.
constexpr std::array<std::string_view, 12> kPortfolioSettings = {
    "portfolio_mode",    "max_positions",      "max_long_positions", "max_short_positions",
    "position_size_pct", "portfolio_rank",     "trade_scenario",     "trade_delay_bars",
    "allow_same_bar_exit", "use_prev_bar_equity_for_pos_sizing", "same_symbol_reentry_delay_bars", "validation"};

// The pointer refers into object, so it must not outlive it or survive a change to that member.
// Null stands for both a missing member and one that is not text.
const std::string* text_member(const JsonValue& object, std::string_view key) {
  const JsonValue* v = json_member(object, key);
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// A capital that is missing, zero, negative or not finite becomes kDefaultInitialCapital, so an
// identity is never built on an unusable amount.
double positive_capital(const JsonValue& cfg, const CapitalKeys& keys) {
  const std::optional<double> capital = numeric_ds_field(cfg, keys);
  return capital && std::isfinite(*capital) && *capital > 0 ? *capital : kDefaultInitialCapital;
}

// Elements that are not text are dropped silently, and anything but an array gives an empty list.
std::vector<std::string> text_elements(const JsonValue* array) {
  std::vector<std::string> out;
  if (array == nullptr || !array->is_array()) return out;
  for (const JsonValue& e : *array) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

// Numbers are compared as doubles, so 5 and 5.0 count as the same setting. Other values need equal
// type and content: the text "5" does not match the number 5.
bool settings_equal(const JsonValue& a, const JsonValue& b) {
  if (a.is_number() && b.is_number()) return a.get<double>() == b.get<double>();
  return a == b;
}

// The live request against the recorded backtest: the first mismatch.
std::optional<std::string> recorded_mismatch(const JsonValue& live, const JsonValue& recorded) {
  // Time frame.
  const std::string* live_tf = text_member(live, "timeframe");
  const std::string* rec_tf = text_member(recorded, "timeframe");
  // The check applies only when both sides carry a text timeframe; one side alone is no mismatch.
  if (live_tf != nullptr && rec_tf != nullptr) {
    // Parsed outside the try on purpose of error flow: a recorded timeframe that does not parse
    // throws to the caller, while a live one that does not parse falls back to a text comparison.
    const zir::BarSize rec_size = parse_bar_size(*rec_tf);
    bool same = false;
    try {
      same = parse_bar_size(*live_tf) == rec_size;
    } catch (const AppError&) {
      // The unparsed live text is trimmed and compared, ignoring ASCII case, with the recorded
      // size's own spelling from to_string, not with the recorded text.
      same = ascii_iequals(codec::trim_unicode_white_space(*live_tf), rec_size.to_string());
    }
    if (!same) return "Live timeframe does not match the recorded backtest";
  }
  // Provider.
  const std::string* live_provider = text_member(live, "provider");
  const std::string* rec_provider = text_member(recorded, "provider");
  // Case and outer white space do not count: " Futu " matches "futu".
  if (live_provider != nullptr && rec_provider != nullptr &&
      !ascii_iequals(codec::trim_unicode_white_space(*live_provider), codec::trim_unicode_white_space(*rec_provider))) {
    return "Eligibility provider does not match the recorded backtest";
  }
  // Initial capital.
  if (const auto capital = numeric_ds_field(live, kStandardCapitalKeys);
      capital && json_member(recorded, "initial_capital") != nullptr) {
    // The recorded side goes through positive_capital but the live side does not. With a recorded
    // initial_capital of 0, the live amount is therefore compared with kDefaultInitialCapital.
    if (*capital != positive_capital(recorded, kToolCapitalKeys)) {
      return "Initial capital does not match the recorded backtest";
    }
  }
  // Universe.
  const std::vector<std::string> live_tickers = canonical_runtime_tickers(text_elements(json_member(live, "tickers")));
  // Explicit live tickers decide the universe alone; a watchlist or index is looked at only when
  // there are none. Both lists take canonical form first, so the comparison is between like forms.
  if (!live_tickers.empty()) {
    const JsonValue* rec_tickers = json_member(recorded, "tickers");
    if (rec_tickers == nullptr || !rec_tickers->is_array()) {
      return "Explicit live tickers do not match the recorded backtest universe";
    }
    if (canonical_runtime_tickers(text_elements(rec_tickers)) != live_tickers) {
      return "Live tickers do not match the recorded backtest universe";
    }
  } else {
    // Three answers: nothing when the live request does not name this kind of universe, otherwise
    // whether the recorded text is exactly equal. White space is trimmed only to detect a blank
    // name, not for the comparison.
    const auto named = [&](std::string_view live_key, std::string_view recorded_key) -> std::optional<bool> {
      const std::string* mine = text_member(live, live_key);
      if (mine == nullptr || codec::trim_unicode_white_space(*mine).empty()) return std::nullopt;
      const std::string* theirs = text_member(recorded, recorded_key);
      return theirs != nullptr && *theirs == *mine;
    };
    std::optional<bool> same = named("watchlistId", "watchlist");
    // The index is consulted only when no watchlist is named; a matching watchlist ends the check
    // without looking at the index.
    if (!same) same = named("index", "index");
    if (same && !*same) return "Live universe does not match the recorded backtest";
  }
  // Portfolio settings present in the live request.
  for (const std::string_view key : kPortfolioSettings) {
    const JsonValue* mine = json_member(live, key);
    if (mine == nullptr) continue;
    const JsonValue* theirs = json_member(recorded, key);
    // A setting the live request carries but the record lacks is a mismatch. The reverse is
    // accepted, as the loop passes over settings absent from the live request.
    if (theirs == nullptr || !settings_equal(*mine, *theirs)) {
      return std::string(key) + " does not match the recorded backtest";
    }
  }
  return std::nullopt;
}

}  // namespace

// The order of steps matters. The eligibility provider replaces "provider" first, so with provider
// "tws" and eligibilityProvider "futu" it is "futu" that is compared with the record. The
// comparison also has to come before the merge, which would otherwise hide the differences it
// looks for.
JsonValue eligibility_backtest_config(const JsonValue& request) {
  JsonValue copy = request;
  if (const auto provider = cfg_str(request, kEligibilityProviderKeys); provider && copy.is_object()) {
    copy["provider"] = std::string(*provider);
  }
  // Without an object under "backtest_arguments" there is nothing to compare with, and the request
  // goes on unchecked.
  const JsonValue* recorded = json_member(copy, "backtest_arguments");
  if (recorded != nullptr && recorded->is_object()) {
    if (auto mismatch = recorded_mismatch(copy, *recorded)) throw AppError(*mismatch);
  }
  JsonValue out = saved_report_backtest_config(copy);
  if (out.is_object()) {
    out.erase("report_id");
    out.erase("report_scope");
  }
  return out;
}

// Identity and reference come from the same six settings, with the script added for the reference.
// The capital is normalised once and used in both, so the two cannot disagree. The runtime id is
// then extended by backtest_margin_runtime_id from the configuration, which keeps margin settings
// out of the identity but in the reference.
EligibilityRef eligibility_backtest_ref(std::string_view script, const JsonValue& config,
                                        const std::vector<std::string>& tickers) {
  const std::string* provider = text_member(config, "provider");
  const std::string* timeframe = text_member(config, "timeframe");
  const JsonValue* range = json_member(config, "dateRange");
  const std::string* start = range != nullptr ? text_member(*range, "start") : nullptr;
  const std::string* end = range != nullptr ? text_member(*range, "end") : nullptr;
  const std::string_view p = provider ? std::string_view(*provider) : kDefaultProvider;
  const std::string_view tf = timeframe ? std::string_view(*timeframe) : kDefaultTimeframe;
  const std::string_view s = start ? std::string_view(*start) : kDefaultRunStart;
  const std::string_view e = end ? std::string_view(*end) : kDefaultRunEnd;
  const double capital = positive_capital(config, kStandardCapitalKeys);
  EligibilityRef out;
  out.identity = runtime_identity(p, tf, s, e, capital, tickers);
  out.reference = backtest_margin_runtime_id(compute_runtime_id(script, p, tf, s, e, capital, tickers), config);
  return out;
}

// Gives the references still to be published, in request order and without repeats. If the
// requests lead to A, B, A and published holds B, only the first A is returned.
std::vector<EligibilityRef> canonical_evidence_publications(std::string_view script,
                                                            const std::vector<JsonValue>& requests,
                                                            const std::vector<std::string>& fallback_tickers,
                                                            const std::set<std::string>& published) {
  std::set<std::string> known = published;
  std::vector<EligibilityRef> out;
  for (const JsonValue& request : requests) {
    JsonValue config;
    try {
      config = eligibility_backtest_config(request);
    } catch (const std::exception&) {
      // One request that contradicts its record is skipped, so it does not keep the others from
      // being published.
      continue;
    }
    std::vector<std::string> tickers;
    if (const JsonValue* t = json_member(config, "tickers")) tickers = canonical_ticker_symbols(*t);
    // The fallback applies per request, and only when its configuration yields no symbols.
    if (tickers.empty()) tickers = fallback_tickers;
    EligibilityRef ref = eligibility_backtest_ref(script, config, tickers);
    // The insert both tests and records: a false second means the reference was published before
    // or already came up in this loop.
    if (!known.insert(ref.reference).second) continue;
    out.push_back(std::move(ref));
  }
  return out;
}

// The try covers reading the metrics as well as writing the file, so a missing metric also ends in
// a warning and nullopt instead of failing a finished backtest.
std::optional<std::filesystem::path> persist_baseline_artifact_for_identity_in(
    const std::filesystem::path& dir, const TrustedBaselineKey& key, std::string_view reference,
    std::string_view script, const RuntimeIdentity& identity, const JsonValue& metrics) {
  try {
    // The baseline's period is the two identity dates joined by two dots, for example
    // "2020-01-01..2024-12-31".
    const zir::StrategyBaseline baseline =
        baseline_from_dashboard_metrics(metrics, identity.start + ".." + identity.end);
    // The cast fixes the time stamp at nanoseconds, as the tick of system_clock differs between
    // standard libraries.
    const auto path = persist_trusted_baseline_artifact_in(
        dir, key, reference, script, baseline, identity,
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
    log::info("persisted backend-owned live eligibility evidence",
              {{"backtest_ref", reference}, {"artifact", path.string()}});
    return path;
  } catch (const std::exception& e) {
    log::warn("backtest completed but live eligibility evidence could not be persisted",
              {{"backtest_ref", reference}, {"error", std::string_view(e.what())}});
    return std::nullopt;
  }
}

void persist_baseline_artifact_for_identity(const TrustedBaselineKey& key, std::string_view reference,
                                            std::string_view script, const RuntimeIdentity& identity,
                                            const JsonValue& metrics) {
  (void)persist_baseline_artifact_for_identity_in(trusted_backtest_root(), key, reference, script, identity, metrics);
}

// Gives either a key or the text explaining its absence; callers test key, and the text ends up in
// the warning.
EvidenceKey evidence_key(const AppState* state) {
  EvidenceKey out;
  if (state == nullptr) {
    out.unavailable = "the application state is not set up";
    return out;
  }
  // Nobody signed in is the usual case of a run from the view: told
  // without an exception.
  out.key = signed_in_baseline_key(*state, out.unavailable);
  return out;
}

namespace {

// Uses the same message and fields as a failed write, so both cases show up together in a log
// search.
void warn_no_key(const EvidenceKey& key, std::string_view reference) {
  log::warn("backtest completed but live eligibility evidence could not be persisted",
            {{"backtest_ref", reference}, {"error", std::string_view(key.unavailable)}});
}

}  // namespace

void persist_strategy_baseline_artifact(const EvidenceKey& key, std::string_view reference, std::string_view script,
                                        const JsonValue& config, const std::vector<std::string>& tickers,
                                        const JsonValue& metrics, std::string_view start, std::string_view end) {
  // Returning here leaves the backtest's result untouched; the only trace of the missing key is
  // the warning.
  if (!key.key) return warn_no_key(key, reference);
  // Dereferencing the optional selects the TrustedBaselineKey overload below; passing key itself
  // would call this function again without end.
  persist_strategy_baseline_artifact(*key.key, reference, script, config, tickers, metrics, start, end);
}

void persist_baseline_artifact_for_identity(const EvidenceKey& key, std::string_view reference,
                                            std::string_view script, const RuntimeIdentity& identity,
                                            const JsonValue& metrics) {
  if (!key.key) return warn_no_key(key, reference);
  persist_baseline_artifact_for_identity(*key.key, reference, script, identity, metrics);
}

// The dates are taken from the caller, not from config's dateRange, so they must be the texts the
// reference was built with for the identity to agree with it. Provider, timeframe and capital do
// come from config, with the defaults eligibility_backtest_ref uses.
void persist_strategy_baseline_artifact(const TrustedBaselineKey& key, std::string_view reference,
                                        std::string_view script, const JsonValue& config,
                                        const std::vector<std::string>& tickers, const JsonValue& metrics,
                                        std::string_view start, std::string_view end) {
  const std::string* provider = text_member(config, "provider");
  const std::string* timeframe = text_member(config, "timeframe");
  const RuntimeIdentity identity =
      runtime_identity(provider ? std::string_view(*provider) : kDefaultProvider,
                       timeframe ? std::string_view(*timeframe) : kDefaultTimeframe, start, end,
                       positive_capital(config, kStandardCapitalKeys), tickers);
  persist_baseline_artifact_for_identity(key, reference, script, identity, metrics);
}

}  // namespace quenlor::app
