#pragma once
// The Futu bridge service: the IPC commands that start, stop and watch
// futulink (the bridge in front of a Futu OpenD gateway), and the wiring of
// the application to it.
//
//   start_futu_service {host, opendPort} -> null
//   stop_futu_service                    -> null
//   read_futu_log                        -> text
//   is_futu_connected                    -> boolean
//   request_futu_account                 -> text      (account.h)
//
// Start, under the process-handle lock (AppState::futu_child) for its whole
// run, so that a start while another launches fails too: "Futu service is
// already running" when a futulink is recorded; two distinct free local
// ports, publish then command (sidecar_ports.h); the host, OpenD port and
// both ports recorded; the "futu_opend" logs older than a day removed,
// ~/.quenlor/log/futu_opend.log pruned to its last day and recorded as the
// Futu log (it stays after the bridge has gone); a fresh launch token
// (launch_token.h); futulink started (sidecar.h) with exactly "--host"
// host (as given) "--opend-port" N "--pub-port" P "--cmd-port" C and the
// token on its descriptor 3; the child recorded (the service runs from
// here); "app-status:futu" "connecting"; the output watcher (watcher.h); a
// wait of at most 5 s for futulink's ports (bridge_launch.h; it binds them
// once OpenD answered); the command socket ("tcp://localhost:{cmd}", 5000
// ms send and receive time-outs; "Failed to connect to cmd socket: {e}"
// logged on failure); with an engine Futu client, that client connected to
// ("127.0.0.1", pub, cmd) with the token, in memory only ("Futu data
// provider error: {e}" logged on failure). A failure after the child is
// recorded leaves it running and recorded, for a stop to end.
//
// Which futulink: in development builds QUENLOR_FUTULINK_PROGRAM when set;
// else (and always in release builds) "futulink" beside the running
// program (sidecar_program.h).
//
// Stop: refused while armed live sessions trade through Futu ("cannot stop
// the Futu OpenD bridge while {n} armed live session(s) depend on it
// ({run ids}); disarm them first", nothing changed); "No Futu service is
// running" without a child; else the child taken out and told to stop
// (SIGTERM, SIGKILL 3 s later), the realtime subscriptions of "futu"
// cancelled (those of a bridge that is going), the command socket closed,
// "app-status:futu" "disconnected". The host, ports and log path stay; the
// watcher empties the ports when the process has ended.
//
// is_futu_connected: true exactly when a child is recorded and both ports
// are, non-zero and different; it never asks the bridge.
//
// read_futu_log: "Log file path not found." before any start; else the log,
// at most its last 16 MiB (bridge_launch.h).
//
// Errors: AppError with the texts above and those of the steps (the port
// picker's, the log folder's, the spawn's, ZeroMQ's, the engine client's,
// the file system's). This header brings in Boost.Asio.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.h"
#include "zir/bridge/zmq_socket.h"

namespace quenlor::app {

class App;
struct AppState;
struct AppServices;
class CommandRegistry;

// The command socket's send and receive time-outs.
inline constexpr std::chrono::milliseconds kFutuCommandWait{5000};

boost::asio::awaitable<void> start_futu_service(App& app, std::shared_ptr<AppState> state, std::string host,
                                                std::uint16_t opend_port);
boost::asio::awaitable<void> stop_futu_service(App& app, std::shared_ptr<AppState> state);
boost::asio::awaitable<std::string> read_futu_log(App& app, std::shared_ptr<AppState> state);
boost::asio::awaitable<bool> is_futu_connected(std::shared_ptr<AppState> state);

// A request socket on "tcp://localhost:{port}" with kFutuCommandWait both
// ways; the ZeroMQ text of the step that failed.
Result<zir::bridge::Socket, std::string> open_futu_command_socket(std::uint16_t cmd_port);

// The slot's socket (its lock held by the caller) replaced by a fresh one
// on the recorded command port, or emptied when there is none ("Futu
// command socket could not be replaced: {e}" logged): a request socket
// whose send or receive failed refuses every later send.
boost::asio::awaitable<void> replace_futu_command_socket(AppState& state, std::optional<zir::bridge::Socket>& slot);

// The rows above.
void install_futu_bridge(AppServices& services, CommandRegistry& commands);

}  // namespace quenlor::app
