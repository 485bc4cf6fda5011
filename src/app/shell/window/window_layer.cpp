/*
 * Finds, checks for and installs the App's one window layer, which is both managed state and the
 * sink for events, and gives the main window's fixed values and the shared texts.
 */
#include "app/shell/window/window_layer.h"

#include <stdexcept>

#include "app/shell/app_error.h"

namespace quenlor::app {

std::shared_ptr<WindowLayer> window_layer_of(const App& app) { return app.try_state<WindowLayer>(); }

std::shared_ptr<WindowLayer> require_window_layer(const App& app) {
  auto layer = window_layer_of(app);
  if (!layer) throw AppError("the application has no window");
  return layer;
}

void install_window_layer(App& app, std::shared_ptr<WindowLayer> layer) {
  // A second layer is refused before the view sink is touched, so events keep going where they
  // went.
  if (!app.manage<WindowLayer>(layer)) throw std::logic_error("the application has a window layer already");
  app.set_view_sink(std::move(layer));
}

WindowSpec main_window_spec() {
  return {std::string(kMainWindow), "index.html", "Quenlor", {1000, 800}, {600, 400}, true};
}

std::string no_window_text(std::string_view label) { return "no window labelled " + std::string(label); }

std::string_view attention_kind_text(AttentionKind kind) noexcept {
  return kind == AttentionKind::critical ? "critical" : "informational";
}

}  // namespace quenlor::app
