#pragma once
// The evaluation settings of an evolution session: what every child's
// backtests run on (tickers or a watchlist, the window, timeframe, provider,
// capital), how they are scored (the objective and the robustness
// validation) and the final holdout cut off the end of the window.
//
//   ZirEvaluationSetup setup = build_zir_config(app, session_id, saved, true);   // creation
//   ZirEvaluationSetup again = configure_zir_evaluation(base, setup.evaluation_config, false);   // restore
//
// ZirEvaluationConfigDto is what the web view saves: ten optional keys,
// written in order with null for an absent one, read from an object (null
// or missing: absent; unknown keys ignored; a repeated key, a wrong type
// fail) or a ten-element array. configure_zir_evaluation returns it
// complete, so that the same call on its own result (alignment off)
// reproduces configuration, holdout and settings.
//
// Rules of configure_zir_evaluation:
//   - objective: trimmed and lower-cased; "sharpe" means no validation, no
//     holdout and a saved fraction 0.0; anything else is "robust_score";
//   - fraction (0.2 unless saved) kept only inside (0, 1), else 0.0; the
//     split uses at most 0.9 of the window: H = max(1, round(min(f, 0.9) x
//     days)) (halves away from zero), none for windows under four days or
//     when the fit end would not be after the start;
//   - validation: the defaults, the saved object's members over them,
//     "validation_mode" "walk_forward" and "holdout_fraction" 0.0 forced,
//     normalised through the robustness settings with "search_mode" kept as
//     the last key.
// Nothing here fails: a folder, a file or a watchlist that cannot be read
// is passed over.
//
// DesktopZirCredentials gives the tool server calls of one session the
// signed-in user's e-mail and token, refusing another user with
// kDifferentUserText; a sign-in failure passes its text on.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "vesko/evolution/config.h"
#include "vesko/evolution/domains/zir_trading/config.h"
#include "vesko/evolution/domains/zir_trading/mcp_client.h"

namespace quenlor::app {
class App;
class AuthManager;
}  // namespace quenlor::app

namespace quenlor::app::evolution {

using codec::JsonValue;
using vesko::evolution::domains::zir_trading::ZirTradingConfig;

inline constexpr std::string_view kDifferentUserText =
    "VazozIzuvir session belongs to a different signed-in user. Create a new session.";
inline constexpr std::string_view kAlignmentReason = "day_trading_watchlist_session_alignment";

struct ZirEvaluationConfigDto {
  std::optional<std::vector<std::string>> tickers;
  std::optional<std::string> watchlist;
  std::optional<std::string> start_date;
  std::optional<std::string> end_date;
  std::optional<std::string> timeframe;
  std::optional<std::string> provider;
  std::optional<double> initial_capital;
  std::optional<std::string> objective;
  std::optional<double> final_holdout_fraction;
  std::optional<JsonValue> validation;

  QUENLOR_RECORD(ZirEvaluationConfigDto, QUENLOR_FIELD(tickers, "tickers").null_when_absent(),
                 QUENLOR_FIELD(watchlist, "watchlist").null_when_absent(),
                 QUENLOR_FIELD(start_date, "startDate").null_when_absent(),
                 QUENLOR_FIELD(end_date, "endDate").null_when_absent(),
                 QUENLOR_FIELD(timeframe, "timeframe").null_when_absent(),
                 QUENLOR_FIELD(provider, "provider").null_when_absent(),
                 QUENLOR_FIELD(initial_capital, "initialCapital").null_when_absent(),
                 QUENLOR_FIELD(objective, "objective").null_when_absent(),
                 QUENLOR_FIELD(final_holdout_fraction, "finalHoldoutFraction").null_when_absent(),
                 QUENLOR_FIELD(validation, "validation").null_when_absent())
  static constexpr std::size_t positional_minimum = 10;
  bool operator==(const ZirEvaluationConfigDto&) const = default;
};

struct HoldoutPlan {
  std::string start;  // YYYY-MM-DD
  std::string end;

  QUENLOR_RECORD(HoldoutPlan, QUENLOR_FIELD(start, "start"), QUENLOR_FIELD(end, "end"))
  bool operator==(const HoldoutPlan&) const = default;
};

struct ZirEvaluationSetup {
  ZirTradingConfig config;  // ends at the fit end when there is a holdout
  std::optional<HoldoutPlan> holdout;
  std::optional<JsonValue> window_alignment;
  ZirEvaluationConfigDto evaluation_config;  // the whole window, every choice explicit
};

// The pure part: `config` taken as the starting configuration.
ZirEvaluationSetup configure_zir_evaluation(ZirTradingConfig config, std::optional<ZirEvaluationConfigDto> saved,
                                            bool align_day_trading);

// The session's paths (the per-session watchlist snapshot of the signed-in
// user, the formula data folder), provider "vesko", then
// configure_zir_evaluation. The snapshot path is returned in
// `snapshot_path` when it was chosen.
struct BuiltZirConfig {
  ZirEvaluationSetup setup;
  std::optional<std::filesystem::path> snapshot_path;
};
BuiltZirConfig build_zir_config(const App& app, std::string_view session_id,
                                std::optional<ZirEvaluationConfigDto> saved, bool align_day_trading);

// "watchlists.zir." + the id with every byte but ASCII letters and digits
// as "_" + ".json".
std::string session_snapshot_name(std::string_view session_id);

// The default evolution settings of a session: 100 programs, 10 in the
// hall of fame, 5 islands, a fresh random seed, the four feature bins.
vesko::evolution::config::EvolutionConfig build_evolution_config();

// The evaluation context of a configuration, canonical.
JsonValue expected_evaluation_context(const ZirTradingConfig& config);
// "num_trials", "trial_sharpes_per_observation" and "search_mode" dropped
// from an object "validation".
JsonValue canonical_evaluation_context(JsonValue context);

// The session's summary of its backtest settings (ten members in order).
JsonValue evaluation_summary(const ZirTradingConfig& config, const std::optional<HoldoutPlan>& holdout,
                             const std::optional<JsonValue>& window_alignment);

class DesktopZirCredentials final : public vesko::evolution::domains::zir_trading::ZirMcpCredentials {
 public:
  DesktopZirCredentials(std::shared_ptr<AuthManager> auth, std::string user_id)
      : auth_(std::move(auth)), user_id_(std::move(user_id)) {}
  boost::asio::awaitable<quenlor::Result<vesko::evolution::domains::zir_trading::Credentials, std::string>>
  credentials() override;
  const std::string& user_id() const { return user_id_; }

 private:
  std::shared_ptr<AuthManager> auth_;
  std::string user_id_;
};

}  // namespace quenlor::app::evolution
