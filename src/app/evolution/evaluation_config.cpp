/*
 * Turns a session's saved evaluation settings into the configuration its backtests run on, the
 * final holdout and a complete settings record. build_zir_config chooses the folders and the
 * watchlist store, then hands over to configure_zir_evaluation, which overlays the saved fields,
 * aligns the window, records the settings and only then cuts the holdout. That order must stay:
 * the record has to hold the uncut window so that a second pass over it cuts the same days again.
 * The remaining code supplies the evolution settings, a comparable form of the evaluation context,
 * a summary of the settings and credentials bound to one user.
 */
#include "app/evolution/evaluation_config.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

#include "app/account/auth_manager.h"
#include "app/evolution/text.h"
#include "app/shell/app.h"
#include "app/watchlists/snapshots.h"
#include "app/watchlists/store.h"
#include "common/file_io.h"
#include "common/log/log.h"
#include "vesko/evolution/domains/zir_trading/fitness.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/robustness/config.h"
#include "zir/toolserver/watchlist_resolver.h"

namespace quenlor::app::evolution {
namespace {

namespace fs = std::filesystem;
using vesko::evolution::domains::zir_trading::Credentials;

bool blank(std::string_view text) { return trim_ascii(text).empty(); }

// The base that session_validation lays the saved object over, so a saved object need only name
// the members it changes.
JsonValue default_validation() {
  JsonValue v = JsonValue::object();
  v["validation_mode"] = "walk_forward";
  v["holdout_fraction"] = 0.0;
  v["wf_folds"] = 5;
  v["wf_scheme"] = "rolling";
  v["regime_segmentation"] = true;
  v["benchmark_mode"] = "spy";
  v["min_trades"] = 30;
  v["cost_sensitivity"] = false;
  v["num_trials"] = 1;
  return v;
}

// The defaults, the saved object over them, the two forced members, then
// the robustness settings' own form with "search_mode" kept last.
JsonValue session_validation(const std::optional<JsonValue>& saved) {
  JsonValue merged = default_validation();
  if (saved && saved->is_object()) {
    // The overlay is shallow: a saved member replaces the default whole, null included, and a key
    // without a default is added.
    for (const auto& [key, value] : saved->items()) merged[key] = value;
  }
  // Set after the overlay so that they win: a saved "holdout_fraction" of 0.3 still comes out as
  // 0.0. The session's holdout is cut from the window's dates in split_holdout instead.
  merged["validation_mode"] = "walk_forward";
  merged["holdout_fraction"] = 0.0;
  std::optional<zir::robustness::ValidationConfig> read;
  try {
    read = zir::robustness::read_validation_config(merged);
  } catch (const std::exception&) {
    // Settings that cannot be normalised are kept in their merged form, here and at the later
    // exits, rather than dropped.
    return merged;
  }
  if (!read) return merged;
  std::optional<JsonValue> search_mode;
  // Taken from the merged object before the round trip and put back afterwards, so the saved value
  // holds whatever the written form has under that key.
  if (const auto found = merged.find("search_mode"); found != merged.end()) search_mode = *found;
  JsonValue written;
  try {
    written = zir::robustness::validation_config_json(*read);
  } catch (const std::exception&) {
    return merged;
  }
  if (!written.is_object()) return merged;
  if (search_mode) written["search_mode"] = *search_mode;
  return written;
}

using Days = std::chrono::sys_days;

// Gives a day count instead of a calendar date, so split_holdout can subtract and add days across
// month ends. Text that is not a date gives nullopt, which there means no holdout.
std::optional<Days> parse_day(std::string_view text) {
  const auto date = zir::toolserver::parse_calendar_date(text);
  if (!date) return std::nullopt;
  return Days(*date);
}

std::string format_day(Days day) { return zir::toolserver::format_calendar_date(std::chrono::year_month_day(day)); }

// The holdout cut off the end of the window, moving the configuration's
// end to the fit end.
std::optional<HoldoutPlan> split_holdout(ZirTradingConfig& config, double fraction) {
  // Written as a negated comparison so that NaN is refused along with zero and negative fractions.
  if (!(fraction > 0.0)) return std::nullopt;
  const auto start = parse_day(config.start_date);
  const auto end = parse_day(config.end_date);
  if (!start || !end) return std::nullopt;
  // The difference of the two dates, not the number of days covered: 2024-01-01 to 2024-01-05
  // gives 4, the shortest span accepted. An end before the start gives a negative span and is
  // refused by the same test.
  const auto span = (*end - *start).count();
  if (span < 4) return std::nullopt;
  const double share = std::min(fraction, 0.9) * static_cast<double>(span);
  // For 2024-01-01 to 2024-04-10 the span is 100, and a fraction of 0.2 holds out 20 days: the fit
  // ends on 2024-03-21 and the holdout runs from 2024-03-22 to 2024-04-10. The lower bound matters
  // for short windows: span 4 at 0.1 rounds to 0 and is raised to 1.
  const auto holdout_days = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::llround(share)));
  const Days fit_end = *end - std::chrono::days(holdout_days);
  // Reached by short windows with a large fraction: span 4 at 0.9 rounds 3.6 up to 4, which would
  // put the fit end on the start.
  if (!(fit_end > *start)) return std::nullopt;
  HoldoutPlan plan{format_day(fit_end + std::chrono::days(1)), format_day(*end)};
  // The configuration is changed only after every check has passed, so a nullopt return leaves the
  // window as it was.
  config.start_date = format_day(*start);
  config.end_date = format_day(fit_end);
  return plan;
}

// Narrows or widens the window to the first and last day the watchlist has an entry for, and
// returns a record of the change. nullopt means the window was left alone: no watchlist or store,
// a failed load, a watchlist not kept by day, no days, or a window that already matches.
std::optional<JsonValue> align_day_trading_window(ZirTradingConfig& config) {
  if (!config.watchlist || !config.watchlist_store) return std::nullopt;
  zir::toolserver::ResolvedUniverse universe;
  try {
    universe = zir::toolserver::load_custom_watchlist_from_store(
        *config.watchlist, zir::toolserver::expand_tilde_path(*config.watchlist_store), std::nullopt);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const auto* days = std::get_if<zir::toolserver::DayUniverse>(&universe.value);
  if (days == nullptr || days->days.empty()) return std::nullopt;
  // The first and last entries give the bounds, which relies on the days being kept in date order.
  const std::string first = zir::toolserver::format_calendar_date(days->days.begin()->first);
  const std::string last = zir::toolserver::format_calendar_date(days->days.rbegin()->first);
  if (first == config.start_date && last == config.end_date) return std::nullopt;
  JsonValue record = JsonValue::object();
  record["reason"] = kAlignmentReason;
  // Must be filled before the configuration's dates are overwritten below, or the requested window
  // would be lost.
  record["requested"] = {{"start_date", config.start_date}, {"end_date", config.end_date}};
  record["effective"] = {{"start_date", first}, {"end_date", last}};
  record["sessions"] = static_cast<std::uint64_t>(days->days.size());
  log::info("VazozIzuvir: aligned backtest window to available day-trading sessions",
            {{"watchlist", *config.watchlist},
             {"requested_start", config.start_date},
             {"requested_end", config.end_date},
             {"aligned_start", first},
             {"aligned_end", last},
             {"sessions", std::to_string(days->days.size())}});
  config.start_date = first;
  config.end_date = last;
  return record;
}

fs::path current_folder_or_dot() {
  std::error_code error;
  fs::path here = fs::current_path(error);
  return error ? fs::path(".") : here;
}

fs::path home_or_current() {
  if (auto home = files::home_directory()) return *home;
  return current_folder_or_dot();
}

}  // namespace

ZirEvaluationSetup configure_zir_evaluation(ZirTradingConfig config, std::optional<ZirEvaluationConfigDto> saved,
                                            bool align_day_trading) {
  std::string objective = "robust_score";
  double fraction = 0.2;
  std::optional<JsonValue> saved_validation;
  if (saved) {
    if (saved->tickers && !saved->tickers->empty()) {
      // Saved tickers take the place of the starting configuration's watchlist; an empty list
      // counts as absent and leaves it.
      config.tickers = *saved->tickers;
      config.watchlist.reset();
    }
    // Has to follow the ticker step, which clears the watchlist. The settings returned below can
    // carry both, and in the other order a second pass over them would lose the watchlist.
    if (saved->watchlist && !blank(*saved->watchlist)) config.watchlist = *saved->watchlist;
    if (saved->start_date) config.start_date = *saved->start_date;
    if (saved->end_date) config.end_date = *saved->end_date;
    if (saved->timeframe) config.timeframe = *saved->timeframe;
    if (saved->provider) config.provider = *saved->provider;
    if (saved->initial_capital) config.initial_capital = *saved->initial_capital;
    if (saved->objective && !blank(*saved->objective)) objective = ascii_lower(trim_ascii(*saved->objective));
    if (saved->final_holdout_fraction) fraction = *saved->final_holdout_fraction;
    saved_validation = std::move(saved->validation);
  }
  ZirEvaluationSetup setup;
  // Runs on the overlaid watchlist and dates, and before the settings are recorded, so they hold
  // the aligned window and a later pass needs no alignment.
  if (align_day_trading && config.watchlist) setup.window_alignment = align_day_trading_window(config);

  ZirEvaluationConfigDto& effective = setup.evaluation_config;
  effective.tickers = config.tickers;
  effective.watchlist = config.watchlist;
  effective.start_date = config.start_date;
  effective.end_date = config.end_date;
  effective.timeframe = config.timeframe;
  effective.provider = config.provider;
  effective.initial_capital = config.initial_capital;
  if (objective == "sharpe") {
    effective.objective = "sharpe";
    effective.final_holdout_fraction = 0.0;
    setup.config = std::move(config);
    return setup;
  }
  // A fraction of 1.0 or more is not capped but turns the holdout off, while 0.95 is kept as it is
  // and limited to 0.9 only inside split_holdout.
  if (!(std::isfinite(fraction) && fraction > 0.0 && fraction < 1.0)) fraction = 0.0;
  config.validation = session_validation(saved_validation);
  effective.objective = "robust_score";
  effective.final_holdout_fraction = fraction;
  effective.validation = config.validation;
  // Moves config.end_date, so it must come after the settings were copied. Recording the cut
  // window instead would make a second pass cut again: a span of 100 at 0.2 becomes 80, then loses
  // another 16 days.
  setup.holdout = split_holdout(config, fraction);
  setup.config = std::move(config);
  return setup;
}

// Works byte by byte, so "ab-12/x" gives "watchlists.zir.ab_12_x.json" and a multi-byte character
// gives several underscores. No separator from the id survives, which keeps the name a single path
// component.
std::string session_snapshot_name(std::string_view session_id) {
  std::string name = "watchlists.zir.";
  for (const char c : session_id) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    name += keep ? c : '_';
  }
  return name + ".json";
}

BuiltZirConfig build_zir_config(const App& app, std::string_view session_id,
                                std::optional<ZirEvaluationConfigDto> saved, bool align_day_trading) {
  ZirTradingConfig config;
  config.provider = "vesko";
  // The shared store file of the tool server, unless the user's own
  // snapshot takes its place below.
  config.watchlist_store = app.folders().data / "watchlists.json";
  const fs::path data_folder = home_or_current() / ".quenlor" / "zir_data";
  std::error_code ignored;
  // A failure is dropped on purpose: the path is still set and the session setup goes on.
  fs::create_directories(data_folder, ignored);
  config.cache_dir = data_folder;

  BuiltZirConfig built;
  try {
    // The signed-in user's private runtime folder: decrypted watchlists are
    // never written beside the encrypted store.
    if (const auto dir = watchlists::zir_snapshot_dir(app)) {
      const fs::path snapshot = *dir / session_snapshot_name(session_id);
      // Chosen before the watchlists are read, so a failed read or a document without "watchlists"
      // does not send the session back to the shared store; the path stays and the file is just
      // not written.
      config.watchlist_store = snapshot;
      built.snapshot_path = snapshot;
      try {
        const auto document = watchlists::read_watchlists_json(app);
        if (document && document->is_object() && document->contains("watchlists")) {
          watchlists::write_zir_snapshot(snapshot, *document);
        }
      } catch (const std::exception& e) {
        log::warn("VazozIzuvir: watchlists not readable for the session snapshot", {{"error", e.what()}});
      }
    }
  } catch (const std::exception&) {
    // no signed-in user or no folder: the shared store file stays
  }
  // Comes after the store path is settled because the alignment loads the watchlist from it.
  built.setup = configure_zir_evaluation(std::move(config), std::move(saved), align_day_trading);
  return built;
}

vesko::evolution::config::EvolutionConfig build_evolution_config() {
  vesko::evolution::config::EvolutionConfig config;
  config.max_population = 100;
  config.hall_of_fame_size = 10;
  config.num_islands = 5;
  std::random_device device;
  // Two draws, one for the upper and one for the lower 32 bits, fill the 64-bit seed.
  config.random_seed = (static_cast<std::uint64_t>(device()) << 32) ^ static_cast<std::uint64_t>(device());
  config.feature_bins["risk_adjusted"] = {-2.0, 4.0, 24};
  config.feature_bins["drawdown"] = {-0.8, 0.0, 16};
  config.feature_bins["worst_regime_cv_test_sharpe"] = {-2.0, 4.0, 24};
  config.feature_bins["walk_forward_efficiency"] = {0.0, 1.0, 16};
  return config;
}

// Contexts that differ only in the dropped members come out equal, provided both sides of a
// comparison pass through here. A context that is no object, or has no "validation" object, is
// returned unchanged.
JsonValue canonical_evaluation_context(JsonValue context) {
  if (context.is_object()) {
    const auto found = context.find("validation");
    if (found != context.end() && found->is_object()) {
      for (const char* key : {"num_trials", "trial_sharpes_per_observation", "search_mode"}) found->erase(key);
    }
  }
  return context;
}

JsonValue expected_evaluation_context(const ZirTradingConfig& config) {
  // The very text the evaluator records with every program.
  return canonical_evaluation_context(
      JsonValue::parse(vesko::evolution::domains::zir_trading::evaluation_context(config)));
}

// Absent values are written as null, so the same keys are present for every session. With a
// holdout, "end_date" is the fit end and the days after it appear under "final_holdout".
JsonValue evaluation_summary(const ZirTradingConfig& config, const std::optional<HoldoutPlan>& holdout,
                             const std::optional<JsonValue>& window_alignment) {
  JsonValue summary = JsonValue::object();
  summary["tickers"] = config.tickers;
  summary["watchlist"] = config.watchlist ? JsonValue(*config.watchlist) : JsonValue(nullptr);
  summary["start_date"] = config.start_date;
  summary["end_date"] = config.end_date;
  summary["timeframe"] = config.timeframe;
  summary["provider"] = config.provider;
  summary["initial_capital"] = config.initial_capital;
  summary["validation"] = config.validation ? *config.validation : JsonValue(nullptr);
  summary["final_holdout"] =
      holdout ? JsonValue({{"start", holdout->start}, {"end", holdout->end}}) : JsonValue(nullptr);
  summary["window_alignment"] = window_alignment ? *window_alignment : JsonValue(nullptr);
  return summary;
}

// Asks for the sign-in context on every call and keeps no token, so a change of user during the
// session is noticed at the next call. A thrown sign-in failure becomes an error value.
boost::asio::awaitable<quenlor::Result<Credentials, std::string>> DesktopZirCredentials::credentials() {
  AuthContext context;
  try {
    context = co_await auth_->require_context();
  } catch (const std::exception& e) {
    co_return std::string(e.what());
  }
  // Checked before the credentials are built, so another user's token is not handed out under this
  // session.
  if (context.user_id != user_id_) co_return std::string(kDifferentUserText);
  co_return Credentials{context.email, context.access_token};
}

}  // namespace quenlor::app::evolution
