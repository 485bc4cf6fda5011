/*
 * Answers the window loop's exit, close and focus events, keeping the application and its main
 * window alive unless an exit carries a code.
 */
#include "app/shell/run_events.h"

#include <exception>
#include <string>

#include "app/shell/app.h"
#include "app/shell/attention/attention.h"
#include "app/shell/window/window_layer.h"
#include "common/log/log.h"

namespace quenlor::app {

bool on_exit_requested(App& app, std::optional<int> code) {
  (void)app;
  return code.has_value();
}

bool on_close_requested(App& app, std::string_view label) {
  if (label != kMainWindow) return true;
  log::debug("closing window... " + std::string(label));
  if (auto layer = window_layer_of(app)) {
    try {
      layer->hide(label);
    } catch (const std::exception&) {
      // The window stays as it was; the user can close it again.
    }
  }
  // Refused even when there is no layer or the hide threw, so a close request does not end the
  // main window.
  return false;
}

void on_focus_changed(App& app, std::string_view label, bool focused) {
  if (label == kMainWindow && focused) deliver_pending_attention(app);
}

}  // namespace quenlor::app
