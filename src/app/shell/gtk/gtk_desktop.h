#pragma once
// The GTK 3 and WebKitGTK desktop: the toolkit of `quenlor` with no
// arguments (window/desktop_toolkit.h). No GTK here.
//
// install: the window's set-up (in this order: the layer with its web
//   context, the global shortcuts (shortcuts.h), the tray icon (tray.h),
//   the menu of no recent documents, the main window "main" on
//   "quenlor://app/index.html") and the plugin "global-shortcut".
// open: GTK on the X display (GDK_BACKEND may name another); "cannot open
//   display" without one. The program is "quenlor", its windows' class
//   "Quenlor".
//
// Test hooks, in a build with the developer commands and with
// QUENLOR_TEST_HOOKS=1 in the environment: standard input takes JSON lines
// {"id":ID,"op":OP,...}, each answered on standard output with
// {"id":ID,"value":V} or {"id":ID,"error":T}:
//   windows                        [{"label","xid","uri","visible","active"}]
//   eval {window, js}              the script's value (as JSON)
//   load {window, uri}             the window loads `uri`, past the
//                                  navigation check (once)
//   html {window, html, base}      the window shows `html` as if from
//                                  `base`, past the check
//   destroy {window}               the window is destroyed outright

#include <memory>

namespace quenlor::app {

class DesktopToolkit;

std::unique_ptr<DesktopToolkit> make_gtk_toolkit();

}  // namespace quenlor::app
