#pragma once
// The signed-in user's watchlist document, as the watchlist store gives it.

#include "app/script_runs/run_settings.h"

namespace quenlor::app {

// Nothing when nobody is signed in or the user has no document
// (app/watchlists/store.h; its other errors pass through).
WatchlistDocument read_watchlists_json(const App& app);

}  // namespace quenlor::app
