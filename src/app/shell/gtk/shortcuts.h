#pragma once
// Shortcuts: the global shortcuts the view registers (the plugin
// "global-shortcut"), pressed anywhere on the desktop; none at start.
//
//   plugin:global-shortcut|register {shortcut}     null
//   plugin:global-shortcut|unregister {shortcut}   null (also when it was
//                                                   not registered)
//   plugin:global-shortcut|unregister_all {}       null
//   plugin:global-shortcut|is_registered {shortcut}   bool
// Shortcuts are written as the menu writes its accelerators
// ("CmdOrCtrl+Alt+K": modifiers, then one key, joined by "+"; CmdOrCtrl is
// Control). Two spellings of one key combination are one shortcut. A
// shortcut that does not read, is registered already, or that the desktop
// will not give (another program holds it) is refused: "Failed to register
// shortcut S"; one that does not read cannot be unregistered either
// ("Failed to unregister shortcut S"). A press emits "global-shortcut"
// {"shortcut": S as registered, "state": "Pressed"} to every window.
//
// The key grab itself is the toolkit's (a Grabber); the commands run on
// the main thread, as the grabber wants. Thread-safe all the same.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::app {

class CommandRegistry;

inline constexpr std::string_view kGlobalShortcutPlugin = "global-shortcut";
inline constexpr std::string_view kGlobalShortcutEvent = "global-shortcut";

// An accelerator as the menu writes it, in the toolkit's form
// ("CmdOrCtrl+Shift+N" -> "<Control><Shift>n"; modifiers in a fixed
// order); nothing when it does not read (no key, two keys, an unknown
// name, a modifier twice).
std::optional<std::string> gtk_accelerator_of(std::string_view accelerator);

class Shortcuts {
 public:
  struct Grabber {
    // Whether the desktop gave the key combination (toolkit form).
    std::function<bool(const std::string& accelerator)> grab;
    std::function<void(const std::string& accelerator)> release;
  };
  using Pressed = std::function<void(const std::string& shortcut)>;

  Shortcuts(Grabber grabber, Pressed pressed) : grabber_(std::move(grabber)), pressed_(std::move(pressed)) {}

  void add(std::string_view shortcut);
  void remove(std::string_view shortcut);
  void remove_all();
  bool has(std::string_view shortcut) const;
  // The grabber's report of a press of `accelerator` (toolkit form).
  void on_pressed(const std::string& accelerator);

 private:
  Grabber grabber_;
  Pressed pressed_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> registered_;  // toolkit form -> as registered
};

// The plugin, whose commands act on the Shortcuts under the App's
// management ("global shortcuts are not available" without).
void add_global_shortcut_plugin(CommandRegistry& commands);

// The payload of the press event.
codec::JsonValue global_shortcut_payload(std::string_view shortcut);

}  // namespace quenlor::app
