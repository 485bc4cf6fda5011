#include "app/script_runs/watchlists_json.h"

namespace quenlor::app {

WatchlistDocument read_watchlists_json(const App&) { return std::nullopt; }

}  // namespace quenlor::app
