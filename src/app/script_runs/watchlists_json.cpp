#include "app/script_runs/watchlists_json.h"

#include "app/watchlists/store.h"

namespace quenlor::app {

WatchlistDocument read_watchlists_json(const App& app) { return watchlists::read_watchlists_json(app); }

}  // namespace quenlor::app
