#pragma once
// DesktopToolkit: what `quenlor` with no arguments needs of a window
// toolkit (the GTK one: gtk/gtk_desktop.h). The program's desktop run
// (app/main/desktop.h) calls, in this order:
//
//   install(services, commands)   before the App is built: the toolkit's
//       window set-up (AppServices::setup_window: its layer, tray icon,
//       menu bar and main window) and its plugins;
//   open()                        the display; the reason when there is
//       none ("cannot open display"), and nothing else is called then;
//   main_thread()                 the loop of the process's main thread
//       (the toolkit's own), handed to the App;
//   ... start-up, the loop until the layer's exit(code) ...
//   exit_status()                 the code the loop ended with.
//
// On the thread that is to be the main thread.

#include <memory>
#include <optional>
#include <string>

namespace quenlor::app {

struct AppServices;
class CommandRegistry;
class MainThread;

class DesktopToolkit {
 public:
  virtual ~DesktopToolkit() = default;
  virtual void install(AppServices& services, CommandRegistry& commands) = 0;
  virtual std::optional<std::string> open() = 0;
  virtual std::unique_ptr<MainThread> main_thread() = 0;
  virtual int exit_status() const = 0;
};

}  // namespace quenlor::app
