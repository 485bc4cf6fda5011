/*
 * Registers the commands of evolution sessions, tying each name to a thin lambda that forwards its
 * decoded arguments to a session function. On a call the binder decodes the parameters listed
 * after the lambda, runs the lambda, awaits what it returns and checks that the JSON reply can be
 * written. The listed parameters must therefore match the lambda's own in order and type. Nothing
 * is kept here between calls.
 */
#include "app/commands/strategy/evolution.h"

#include "app/commands/binder.h"
#include "app/evolution/batches.h"
#include "app/evolution/create_session.h"
#include "app/evolution/dialogue.h"
#include "app/evolution/restore.h"
#include "app/evolution/stats.h"
#include "app/evolution/steps.h"
#include "app/shell/state/app_state.h"

namespace quenlor::app::strategy {

void install_evolution_commands(CommandRegistry& commands) {
  using namespace evolution;
  using Answer = boost::asio::awaitable<codec::JsonValue>;
  bind_async(
      commands, "vazozizuvir_create_session",
      [](CommandContext& call, std::shared_ptr<AppState> state, VazozIzuvirCreateSessionParams params) -> Answer {
        // The lambda is no coroutine: it only returns the awaitable, and its parameters are gone
        // before that is awaited. Arguments are moved on for this reason, and later work must not
        // refer to the lambda's locals.
        return vazozizuvir_create_session(call.app(), std::move(state), std::move(params));
      },
      managed<AppState>("state"), arg<VazozIzuvirCreateSessionParams>("params"));
  bind_async(
      commands, "vazozizuvir_rehydrate_session",
      [](CommandContext& call, std::shared_ptr<AppState> state, VazozIzuvirRehydrateSessionParams params) -> Answer {
        return vazozizuvir_rehydrate_session(call.app(), std::move(state), std::move(params));
      },
      managed<AppState>("state"), arg<VazozIzuvirRehydrateSessionParams>("params"));
  bind_async(
      commands, "vazozizuvir_get_stats",
      [](CommandContext&, std::shared_ptr<AppState> state, VazozIzuvirGetStatsParams params) -> Answer {
        return vazozizuvir_get_stats(std::move(state), std::move(params));
      },
      managed<AppState>("state"), arg<VazozIzuvirGetStatsParams>("params"));
  // With no managed state listed, this row can run without an AppState. Its params record also
  // serves the cancel and close rows, so a change to it alters what three commands accept.
  bind_async(
      commands, "vazozizuvir_evolve_step",
      [](CommandContext&, VazozIzuvirSessionIdParams params) -> Answer {
        return vazozizuvir_evolve_step(std::move(params));
      },
      arg<VazozIzuvirSessionIdParams>("params"));
  bind_async(
      commands, "vazozizuvir_run_iterations",
      [](CommandContext&, VazozIzuvirRunIterationsParams params) -> Answer {
        return vazozizuvir_run_iterations(std::move(params));
      },
      arg<VazozIzuvirRunIterationsParams>("params"));
  // Reads the same record as the row above, but also passes the application handle on.
  bind_async(
      commands, "vazozizuvir_run_iterations_async",
      [](CommandContext& call, VazozIzuvirRunIterationsParams params) -> Answer {
        return vazozizuvir_run_iterations_async(call.app(), std::move(params));
      },
      arg<VazozIzuvirRunIterationsParams>("params"));
  bind_async(
      commands, "vazozizuvir_analyze_experience",
      [](CommandContext&, VazozIzuvirAnalyzeExperienceParams params) -> Answer {
        return vazozizuvir_analyze_experience(std::move(params));
      },
      arg<VazozIzuvirAnalyzeExperienceParams>("params"));
  bind_async(
      commands, "vazozizuvir_cancel_session",
      [](CommandContext&, VazozIzuvirSessionIdParams params) -> Answer {
        return vazozizuvir_cancel_session(std::move(params));
      },
      arg<VazozIzuvirSessionIdParams>("params"));
  bind_async(
      commands, "vazozizuvir_close_session",
      [](CommandContext&, VazozIzuvirSessionIdParams params) -> Answer {
        return vazozizuvir_close_session(std::move(params));
      },
      arg<VazozIzuvirSessionIdParams>("params"));
}

}  // namespace quenlor::app::strategy
