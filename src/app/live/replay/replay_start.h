#pragma once
// The replay start's request: the view's parameters (LiveReplayStartParams)
// normalised into a ReplayChildSessionRequest, the guards that keep a
// replay paper-only, and the small rules the start applies to the parent
// chart's script, provider and collateral.
//
//   LiveReplayStartParams  {"provider","dataProvider"?,"broker"?,"label"?,"source"?,
//                           "providerSource"?,"fidelity"?,"startSession","endSession"?,
//                           "speed"?,"speedRequested"?,"allocatedCapital","maxLoss"?,
//                           "workspace"?,"project"?,"dataSourceConfig"?} and any other keys
//                          (kept, in key order, for the live-trading guard)
//   LiveReplayStartAck     {"runId"}
//
// build_replay_child_request, first failure wins:
//   "runId is required"
//   "unsupported replay provider {text}"                 (dataProvider or provider, broker or provider)
//   "unsupported replay source {text}"                   (providerSource when present, even blank, else source)
//   "unsupported replay fidelity {text}"
//   "replay source {Source} does not support fidelity {Fidelity}"
//   "unsupported replay speed {text}"                    (speedRequested when present, else speed, else max;
//                                                         accepted and then always max)
//   "invalid {field} \"{text}\": {date parser's reason}"
//   GrafynReplayStartRequest::validate's texts
//   "live replay start forbids broker account selection"
//   "live replay start forbids allowLive/allowLiveOrders"
//   "live replay start forbids overriding executionMode away from PaperLive"
// The child run id is "{runId}-replay-{Unix milliseconds}"; the dataset id
// "grafyn-{trimmed runId}" when that is at most 96 bytes and a valid id,
// else "grafyn-run-" and two FNV-1a 64 digests of the trimmed runId (the
// standard basis, then its 32-bit halves swapped) in 16 hex digits each.
//
// repair_replay_script_predicates rewrites StrFind(Name(), "...") >= 0 (or
// >= 0.0...), always true, into StrFind(Name(), "...") > 0 and counts the
// rewrites (letters in any case, blanks between the parts; linear in the
// text).
//
// Errors: AppError with the texts above.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "app/live/replay/replay_records.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "zir/instruments/session_types.h"
#include "zir/market/market_enums.h"
#include "zir/market/ticker.h"

namespace quenlor::app {

class App;
class CommandRegistry;
class GrafynChart;
struct AppState;
struct ReplayChildSessionSeed;

struct LiveReplayStartParams {
  std::string provider;
  std::optional<std::string> data_provider;
  std::optional<std::string> broker;
  std::optional<std::string> label;
  std::optional<std::string> source;
  std::optional<std::string> provider_source;
  std::optional<std::string> fidelity;
  std::string start_session;
  std::optional<std::string> end_session;
  std::optional<std::string> speed;
  std::optional<std::string> speed_requested;
  double allocated_capital = 0;
  std::optional<double> max_loss;
  std::optional<std::string> workspace;
  std::optional<std::string> project;
  std::optional<codec::JsonValue> data_source_config;
  // Every other key (not part of the record's fields).
  std::map<std::string, codec::JsonValue> extra;

  QUENLOR_RECORD(LiveReplayStartParams,
                 QUENLOR_FIELD(provider, "provider"),
                 QUENLOR_FIELD(data_provider, "dataProvider"),
                 QUENLOR_FIELD(broker, "broker"),
                 QUENLOR_FIELD(label, "label"),
                 QUENLOR_FIELD(source, "source"),
                 QUENLOR_FIELD(provider_source, "providerSource"),
                 QUENLOR_FIELD(fidelity, "fidelity"),
                 QUENLOR_FIELD(start_session, "startSession"),
                 QUENLOR_FIELD(end_session, "endSession"),
                 QUENLOR_FIELD(speed, "speed"),
                 QUENLOR_FIELD(speed_requested, "speedRequested"),
                 QUENLOR_FIELD(allocated_capital, "allocatedCapital"),
                 QUENLOR_FIELD(max_loss, "maxLoss"),
                 QUENLOR_FIELD(workspace, "workspace"),
                 QUENLOR_FIELD(project, "project"),
                 QUENLOR_FIELD(data_source_config, "dataSourceConfig"))
  static constexpr bool object_form_only = true;
};

// The record and its other keys. Throws codec::CodecError.
LiveReplayStartParams read_live_replay_start_params(codec::JsonValue value);

struct ReplayChildSessionRequest {
  std::string parent_run_id;
  std::string child_run_id;
  std::string dataset_id;
  std::optional<std::string> workspace;
  std::optional<std::string> project;
  std::optional<std::string> label;
  zir::TradingDate start_session{};
  zir::TradingDate end_session{};
  ReplayProvider provider = ReplayProvider::Tws;
  ReplayProvider broker = ReplayProvider::Tws;
  bool honor_script_trade_timing = false;
  bool allow_estimated_same_day_moc = false;
  ReplayFidelity fidelity = ReplayFidelity::TradeTicks;
  ReplayDatasetSource source = ReplayDatasetSource::IbHistoricalTrades;
  ReplaySpeed speed = ReplaySpeed::Max;
};

struct GrafynReplayStartRequest {
  std::string parent_run_id;
  std::string dataset_id;
  ReplayFillPolicy fill_policy;
  std::optional<std::string> broker_account;
  zir::TradingDate start_session{};
  zir::TradingDate end_session{};
  double initial_capital = 0;
  zir::TradingDate latest_completed_session{};
  ReplayProvider provider = ReplayProvider::Tws;
  bool allow_live = false;
  zir::ExecutionMode execution_mode = zir::ExecutionMode::PaperLive;
  ReplayFidelity fidelity = ReplayFidelity::TradeTicks;
  ReplayDatasetSource source = ReplayDatasetSource::IbHistoricalTrades;

  // Throws AppError with the first failed check's text.
  void validate() const;
};

// `now_ms`: the Unix milliseconds of the child run id.
ReplayChildSessionRequest build_replay_child_request(std::string_view run_id, const LiveReplayStartParams& params,
                                                     zir::TradingDate latest_completed_session,
                                                     std::int64_t now_ms);

void reject_live_fields(const std::map<std::string, codec::JsonValue>& fields);
void reject_live_value(const codec::JsonValue& value);
zir::TradingDate parse_frontend_session(std::string_view text, std::string_view field);
std::string replay_dataset_id_for_run(std::string_view run_id);
std::pair<std::string, std::size_t> repair_replay_script_predicates(std::string_view script);
bool replay_provider_matches_connector(ReplayProvider provider, std::string_view connector) noexcept;
// {"margins","full_notional","capital_currency"}; the collateral policy's
// error as it is.
codec::JsonValue replay_collateral_value(const codec::JsonValue& config, std::span<const zir::Ticker> tickers);

// The loss limit: 0.2 x capital (at least the float epsilon) unless given;
// "replay max_loss must be finite and within 0..={capital}, got {limit}".
double replay_loss_limit(double allocated_capital, std::optional<double> max_loss);

// A fresh chart for the child: the seed's symbols, script, shown symbol,
// bar size and hours, the parent's indicator script, source "replay".
std::shared_ptr<GrafynChart> replay_child_grafyn(const ReplayChildSessionSeed& seed, const GrafynChart& parent);

// The latest completed session of the probe ticker (blocking); a test
// puts its own in place.
using LatestSessionResolver = std::function<zir::TradingDate(const zir::Ticker&, zir::UtcDateTime)>;

// The body of live_replay_start_from_grafyn: the child's run id once the
// child is registered and its task released. Besides the texts above:
//   "failed to resolve latest completed replay session: {error}"
//   the parent checks (prepare_grafyn_replay_child), the collateral policy's,
//   the replay root's, the loss limit's and the confidence setup's texts
//   "replay child run_id {id} is already registered"
//   "registered replay child failed to accept its start signal"
// Logs "replay child has no confidence baseline in its data-source config;
// confidence scoring is disabled for this run" (warning) or "replay child
// will score confidence against the strategy backtest baseline", each with
// parent_run_id.
boost::asio::awaitable<std::string> live_replay_start_from_grafyn(App& app, std::shared_ptr<AppState> state,
                                                                  std::string run_id, LiveReplayStartParams params,
                                                                  LatestSessionResolver latest = {});

// "live_replay_start_from_grafyn" {runId, params} -> {"runId"}.
void install_live_replay_start(CommandRegistry& commands);

}  // namespace quenlor::app
