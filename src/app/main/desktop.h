#pragma once
// `quenlor` with no arguments: the desktop application in its window.
//
// run_desktop, on the main thread:
//   1. the soft limit of open files raised, the application log files and
//      the environment file (as `quenlor ipc` does);
//   2. the toolkit's display (DesktopToolkit::open); none: "error while
//      building quenlor app: cannot open display" on standard error, 1;
//   3. the App with the toolkit's main-thread loop, and start-up
//      (run_setup; the window's set-up is the toolkit's); a start-up
//      failure prints its message on standard error, 1;
//   4. the toolkit's loop until the window layer's exit with a code (the
//      tray's or the menu's Quit; closing windows never ends it);
//   5. the calls still running get `exit_grace` and are then rejected
//      ("application is exiting"), the exit sequence runs
//      (exit_sequence.h), and the status is the exit's code.
// The toolkit's install() has been called by then (program.cpp).

#include <chrono>
#include <memory>

#include "app/main/exit_sequence.h"

namespace quenlor::app {

struct AppServices;
class CommandRegistry;
class DesktopToolkit;

struct DesktopOptions {
  std::chrono::milliseconds exit_grace{2000};
  ExitOptions exit;
};

int run_desktop(DesktopToolkit& toolkit, std::shared_ptr<const AppServices> services,
                std::shared_ptr<const CommandRegistry> commands, const DesktopOptions& options = {});

}  // namespace quenlor::app
