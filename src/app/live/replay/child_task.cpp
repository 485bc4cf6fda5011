/*
 * Carries one replay child session from its start signal to its final status.
 * run_replay_child_task waits for the signal, obtains a sealed bundle through
 * load_or_prepare_grafyn_bundle and the retry template, then moves the bundle into the child loop.
 * Both stages report through the same three locals (final status, error text, stopped flag), which
 * the tail turns into one shared status and one event. Preparation and loop use the same control
 * receiver in turn, so the preparation's control object goes out of scope before the loop is given
 * a pointer to the receiver.
 */
#include "app/live/replay/child_task.h"

#include "app/live/replay/execution_resolver.h"
#include "app/live/supervisor/replay_loop.h"
#include "app/shell/app.h"
#include "app/shell/runtime.h"
#include "common/log/log.h"

namespace quenlor::app {

namespace {

namespace up = preparation_update;

// The live provider an execution resolver may read for the replay's source.
boost::asio::awaitable<std::shared_ptr<zir::DataProvider>> execution_provider_for(const ReplayChildTaskInputs& in,
                                                                                 const ReplaySessionDescriptor& replay) {
  const auto source = parse_replay_dataset_source(replay.source);
  if (!source || !in.sources.provider) co_return nullptr;
  // The source and the child's provider must belong together. An IbHistoricalBars source in a
  // child whose provider is Futu breaks out of the switch and yields null without calling
  // in.sources.provider; FutuCapturedTicker yields null for either provider.
  switch (*source) {
    case ReplayDatasetSource::IbHistoricalTrades:
    case ReplayDatasetSource::IbHistoricalBars:
      if (in.provider == ReplayProvider::Tws) co_return co_await in.sources.provider(ReplayProvider::Tws);
      break;
    case ReplayDatasetSource::FutuRecentTickerCache:
    case ReplayDatasetSource::FutuHistoricalMinuteBars:
      if (in.provider == ReplayProvider::Futu) co_return co_await in.sources.provider(ReplayProvider::Futu);
      break;
    case ReplayDatasetSource::FutuCapturedTicker: break;
  }
  co_return nullptr;
}

}  // namespace

void log_preparation_retry(std::string_view run_id, std::uint64_t attempt, std::string_view error) {
  log::warn("replay history preparation will retry incomplete requests",
            {{"run_id", run_id}, {"attempt", attempt}, {"error", error}});
}

boost::asio::awaitable<RetryOutcome<zir::ReplaySealedBundle>> load_or_prepare_grafyn_bundle(
    ReplayChildTaskInputs& in, PreparationControl& control, std::shared_ptr<PreparationDataCache> cache,
    const TwsHealth* health) {
  App* app = in.app;
  // Each attempt shares the one cache held by this lambda. The inputs are captured by reference,
  // which holds because the retry loop is awaited to its end right here.
  std::function<boost::asio::awaitable<zir::ReplaySealedBundle>()> attempt = [app, &in, cache]() {
    return prepare_grafyn_bundle_attempt(*app, in.sources, in.seed, in.bundle_root, cache);
  };
  co_return co_await retry_preparation_work<zir::ReplaySealedBundle>(in.seed.run_id, control, health,
                                                                     &preparation_retry_delay, std::move(attempt));
}

// The inputs are taken by value so that the coroutine frame owns them: the control object, the
// attempts and the loop all work on references or pointers into this object.
boost::asio::awaitable<void> run_replay_child_task(ReplayChildTaskInputs in) {
  // Nothing happens before the session is visible.
  {
    auto got = co_await in.start.recv();
    if (std::holds_alternative<async::OneShotDropped>(got)) co_return;
  }
  App& app = *in.app;
  const std::string run_id = in.seed.run_id;
  std::optional<LiveSessionStatus> final_status;
  std::optional<std::string> error;
  bool stopped = false;
  std::optional<zir::ReplaySealedBundle> bundle;
  {
    PreparationControl control(run_id, in.controls, &app, in.clock);
    // Built from the control's commands and cancellation, so the control has to be declared first;
    // this handle is then also released before it.
    auto cache = std::make_shared<PreparationDataCache>(control.commands(), control.cancellation());
    const TwsHealth* health = nullptr;
    if (in.provider == ReplayProvider::Tws && in.tws_health && tws_health_tracks_bridge(in.tws_health->snapshot())) {
      // While health stays null, a transient failure always uses up one of the counted retries,
      // since there is no reconnect to wait for.
      health = &*in.tws_health;
    }
    RetryOutcome<zir::ReplaySealedBundle> prepared = co_await load_or_prepare_grafyn_bundle(in, control, cache, health);
    if (auto* sealed = std::get_if<zir::ReplaySealedBundle>(&prepared)) {
      bundle = std::move(*sealed);
    } else if (std::holds_alternative<retry_outcome::Stopped>(prepared)) {
      stopped = true;
    } else {
      // The outcome has three alternatives, so what is neither a bundle nor Stopped is the failure
      // text.
      error = std::get<std::string>(std::move(prepared));
    }
  }
  if (bundle) {
    ReplayPreparationUpdate building = up::Phase{ReplayPreparationPhase::BuildingChart};
    co_await update_replay_preparation(app, run_id, std::move(building));
    const ReplaySessionDescriptor* replay = replay_metadata(in.seed);
    if (replay == nullptr) {
      error = "replay child descriptor is missing replay metadata";
    } else {
      ReplayLoopInputs loop;
      loop.app = &app;
      loop.run_id = run_id;
      // Copied, not moved: the status event at the end still reads in.seed.descriptor.
      loop.seed = in.seed;
      loop.bundle = std::move(*bundle);
      loop.resolution.store_root = in.bundle_root;
      loop.resolution.blocking = &app.runtime().blocking();
      // A source text that does not parse leaves the resolver at its default, and the loop still
      // runs.
      if (const auto source = parse_replay_dataset_source(replay->source)) {
        loop.resolution.resolver = make_replay_execution_resolver(
            *source, co_await execution_provider_for(in, *replay), app.runtime().blocking());
      }
      loop.confidence = in.confidence;
      loop.shared = in.shared;
      loop.controls = &in.controls;
      loop.chart = in.chart;
      loop.allocated_capital = in.allocated_capital;
      loop.max_loss = in.max_loss;
      loop.state_path = in.state_path;
      ReplayLoopOutcome outcome = co_await run_replay_bundle_child_loop(std::move(loop));
      if (auto* status = std::get_if<LiveSessionStatus>(&outcome)) {
        if (*status == LiveSessionStatus::Halted) {
          stopped = true;
        } else {
          final_status = *status;
        }
      } else {
        error = std::get<std::string>(std::move(outcome));
      }
    }
  }
  // By now a stop, an error or a status from the loop has been recorded. The first two branches
  // set final_status themselves and a completed loop has set it already, so the dereferences below
  // rely on every new path above recording one of the three.
  if (stopped) {
    final_status = LiveSessionStatus::Halted;
    ReplayPreparationUpdate last = up::Stopped{};
    co_await update_replay_preparation(app, run_id, std::move(last));
  } else if (error) {
    final_status = LiveSessionStatus::Error;
    log::error("replay child failed", {{"run_id", run_id}, {"error", *error}});
    ReplayPreparationUpdate last = up::Failed{*error};
    co_await update_replay_preparation(app, run_id, std::move(last));
  }
  {
    // The shared status is written before the event goes out, so a listener that reacts by reading
    // it finds the final value.
    auto held = co_await in.shared->status.lock();
    *held = *final_status;
  }
  emit_session_status(app, run_id, *final_status, in.seed.descriptor,
                      error ? std::optional<std::string_view>(*error) : std::nullopt);
}

}  // namespace quenlor::app
