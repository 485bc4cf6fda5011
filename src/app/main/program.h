#pragma once
// The `quenlor` program: its command line, and the one place where the
// areas of the application are installed into it.
//
//   quenlor
//   quenlor ipc [--list-commands] [--as-app] [--ipc-in PATH --ipc-out PATH]
//   quenlor dev SUBCOMMAND
//   quenlor live swing resolve ... | quenlor live splits ...   (live_cli.h)
//   quenlor --ui-mcp-stdio-bridge --sse-url URL [--agent-session ID]
//
// With no arguments the application runs in its window, through the
// toolkit the program was given (desktop.h; without one, the usage).
// `ipc` runs the application over JSON lines (ipc_session.h) on standard
// input and output, or through the FIFOs --ipc-in and --ipc-out (both or
// neither; standard input and output are then left to others), each
// opened within 60 s; --list-commands prints the command table, one row a
// line {"name","runsOn","bound","developer"}, and ends; --as-app makes
// every call the application's own. `dev` runs a developer subcommand
// (dev_commands.h). `quenlor ipc` stays headless whatever the toolkit.
// Before any of this the arguments are scanned for bridge mode
// (app/bridge/bridge.h): with "--ui-mcp-stdio-bridge" the program is the
// UI-control bridge and nothing else; a "--sse-url" or "--agent-session"
// without its value ends any start with "Failed to parse CLI args: ..." and
// status 1.
//
// Exit status: 0 (the window: the code of its exit); 1 a start-up failure
// or a bridge-mode error (its message on standard error; the window: no
// display too); 2 a usage error; 3 a wait of the IPC input that timed out.

namespace quenlor::app {

struct AppServices;
class CommandRegistry;
class DevSubcommands;
class DesktopToolkit;

// Every area's services, commands and developer subcommands.
void install_areas(AppServices& services, CommandRegistry& commands, DevSubcommands& dev);

// `toolkit`: the window's toolkit of `quenlor` alone; none prints the usage.
int quenlor_main(int argc, char** argv, DesktopToolkit* toolkit = nullptr);

}  // namespace quenlor::app
