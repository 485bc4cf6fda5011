#pragma once
// The run events of the window's event loop, as the window layer reports
// them (window/window_layer.h), handled on the main thread:
//
//   on_exit_requested: an exit request without a code (the last window was
//     closed) is refused, so the application keeps running with its menu
//     bar; one with a code (an explicit quit) is let through, and the loop's
//     owner then runs the exit steps and ends the process with that code.
//   on_close_requested: the main window is not closed but hidden ("closing
//     window... main" at debug; a failure to hide is dropped), so it and its
//     page can be shown again; any other window closes.
//   on_focus_changed: the main window gaining the focus delivers a pending
//     attention target (attention/attention.h); anything else does nothing.
//
// Each returns whether the layer is to go on with what was asked.

#include <optional>
#include <string_view>

namespace quenlor::app {

class App;

bool on_exit_requested(App& app, std::optional<int> code);
bool on_close_requested(App& app, std::string_view label);
void on_focus_changed(App& app, std::string_view label, bool focused);

}  // namespace quenlor::app
