#pragma once
// The `quenlor` program: its command line, and the one place where the
// areas of the application are installed into it.
//
//   quenlor ipc [--list-commands] [--as-app] [--ipc-in PATH --ipc-out PATH]
//   quenlor dev SUBCOMMAND
//   quenlor --ui-mcp-stdio-bridge --sse-url URL [--agent-session ID]
//
// `ipc` runs the application over JSON lines (ipc_session.h) on standard
// input and output, or through the FIFOs --ipc-in and --ipc-out (both or
// neither; standard input and output are then left to others), each
// opened within 60 s; --list-commands prints the command table, one row a
// line {"name","runsOn","bound","developer"}, and ends; --as-app makes
// every call the application's own. `dev` runs a developer subcommand
// (dev_commands.h). `quenlor` alone prints its usage: the window comes
// with the window layer. Before any of this the arguments are scanned for
// bridge mode (app/bridge/bridge.h): with "--ui-mcp-stdio-bridge" the
// program is the UI-control bridge and nothing else; a "--sse-url" or
// "--agent-session" without its value ends any start with "Failed to parse
// CLI args: ..." and status 1.
//
// Exit status: 0; 1 a start-up failure or a bridge-mode error (its message
// on standard error); 2 a usage error; 3 a wait of the IPC input that
// timed out.

namespace quenlor::app {

struct AppServices;
class CommandRegistry;
class DevSubcommands;

// Every area's services, commands and developer subcommands.
void install_areas(AppServices& services, CommandRegistry& commands, DevSubcommands& dev);

int quenlor_main(int argc, char** argv);

}  // namespace quenlor::app
