#include "app/script_runs/watchlists_json.h"

#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/state/app_state.h"
#include "app/watchlists/store.h"

namespace quenlor::app {

WatchlistDocument read_watchlists_json(const App& app) {
  // Signed out there is no store to take tickers from: the run says it
  // found none rather than failing on the sign-in.
  auto state = app.try_state<AppState>();
  if (!state) return std::nullopt;
  try {
    (void)state->require_user_context();
  } catch (const AppError&) {
    return std::nullopt;
  }
  return watchlists::read_watchlists_json(app);
}

}  // namespace quenlor::app
