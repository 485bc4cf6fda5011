#pragma once
// The watchlist store's command rows (watchlist_read, watchlist_write,
// list_watchlists), its start-up and exit services (the snapshot clean-up,
// the purge of orphaned lists) and, in builds with the developer commands,
// the `quenlor ipc` lines
//   {"type":"dev","op":"watchlist_snapshot","action":"register"|"release"|"one_shot"|"cleanup","path"?}
//     -> the path (register, one_shot) or null
//   {"type":"dev","op":"purge_watchlists","referenced":[IDS]} -> the number removed
// ("release" of a one-shot path ends that call's file).
// The day-trading row run_inplay_refresh goes with them.

namespace quenlor::app {
struct AppServices;
class CommandRegistry;

void install_watchlists(AppServices& services, CommandRegistry& commands);

}  // namespace quenlor::app
