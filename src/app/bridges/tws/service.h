#pragma once
// The TWS bridge service: the IPC commands that start, stop and watch
// twslink, and the wiring of the application to it.
//
//   start_ibtws_service {host, twsPort} -> null
//   stop_ibtws_service                  -> null
//   read_ibtws_log                      -> text
//   request_tws_account                 -> text      (queries.h)
//   search_stock_on_tws {search}        -> text      (queries.h)
//   run_tws_sync_cmd {cmdData, timeoutMs?} -> text   (exchange.h)
//   is_tws_connected                    -> boolean   (queries.h)
//   tws_status_snapshot                 -> {"status","detail"}  (main thread; metadata.h)
//
// Start, under the process-handle lock (AppState::tws_child) for its whole
// run: "TWS service is already running" when a twslink is recorded; two
// distinct free local ports, publish then command (sidecar_ports.h); the
// host, TWS port and both ports recorded (they stay if a later step
// fails); the "ibtws" logs older than a day removed, ~/.quenlor/log/
// ibtws.log pruned to its last day and recorded as the TWS event log; a
// fresh launch token (launch_token.h); twslink started (sidecar.h) with
// exactly the four arguments host, TWS port, publish port, command port and
// the token on its descriptor 3; the child recorded (the service runs from
// here); a new health epoch, emitted; the output watcher (watcher.h); the
// command socket ("tcp://localhost:{cmd}", 8000 ms send and receive
// time-outs; "Failed to connect to cmd socket: {e}" logged on failure);
// under the provider's lock, the engine's TWS client connected to
// ("127.0.0.1", pub, cmd) with the token, in memory only ("TWS data
// provider error: {e}" logged on failure); the metadata file (metadata.h);
// with a client, the reachability probe (probe.h). A failure after the
// child is recorded leaves it running and recorded.
//
// Which twslink: in development builds QUENLOR_TWSLINK_PROGRAM when set;
// else (and always in release builds) "twslink" beside the running program
// (sidecar_program.h).
//
// Stop: refused while armed live sessions trade through TWS ("cannot stop
// the IB TWS bridge while {n} armed live session(s) depend on it ({ids});
// disarm them first", nothing changed); "No ibtws service running." without
// a child; else the child taken out, the health stopped and emitted, the
// metadata file cleared, the child told to stop (SIGTERM, SIGKILL 3 s
// later), the realtime subscriptions of "tws" cancelled, the command socket
// and both ports emptied.
//
// read_ibtws_log: "Log file path not found." before any start; else the log
// (records still queued written first), at most its last 16 MiB, cut at a
// line start and then led by "[... {n} earlier bytes not shown]\n".
//
// Errors: AppError with the texts above and those of the steps (the port
// picker's, the log folder's, the spawn's, ZeroMQ's, the engine client's,
// the metadata writer's, the file system's). This header brings in
// Boost.Asio.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/bridges/bridge_launch.h"

namespace quenlor::app {

class App;
struct AppState;
struct AppServices;
class CommandRegistry;

inline constexpr std::uint64_t kTwsLogReadLimit = kBridgeLogReadLimit;

boost::asio::awaitable<void> start_ibtws_service(App& app, std::shared_ptr<AppState> state, std::string host,
                                                 std::uint16_t tws_port);
boost::asio::awaitable<void> stop_ibtws_service(App& app, std::shared_ptr<AppState> state);
boost::asio::awaitable<std::string> read_ibtws_log(App& app, std::shared_ptr<AppState> state);

// The rows above, and the exit's metadata clean-up.
void install_tws_bridge(AppServices& services, CommandRegistry& commands);

}  // namespace quenlor::app
