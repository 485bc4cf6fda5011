#include "app/shell/gtk/shortcuts.h"

#include <array>
#include <cctype>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"

namespace quenlor::app {
namespace shortcuts_detail {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

enum Modifier : unsigned { kShift = 1, kControl = 2, kAlt = 4, kSuper = 8 };

std::optional<unsigned> modifier_of(const std::string& name) {
  if (name == "cmdorctrl" || name == "commandorcontrol" || name == "ctrl" || name == "control") return kControl;
  if (name == "shift") return kShift;
  if (name == "alt" || name == "option") return kAlt;
  if (name == "super" || name == "cmd" || name == "command" || name == "meta") return kSuper;
  return std::nullopt;
}

// The key's name as the toolkit spells it.
std::optional<std::string> key_of(std::string_view key) {
  if (key.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(key[0]);
    if (std::isalnum(c)) return std::string(1, static_cast<char>(std::tolower(c)));
    static constexpr std::array<std::pair<char, std::string_view>, 22> kPunctuation{{
        {'-', "minus"},      {'=', "equal"},       {',', "comma"},     {'.', "period"},     {'/', "slash"},
        {';', "semicolon"},  {'\'', "apostrophe"}, {'[', "bracketleft"}, {']', "bracketright"},
        {'\\', "backslash"}, {'`', "grave"},       {'+', "plus"},      {'*', "asterisk"},   {'!', "exclam"},
        {'@', "at"},         {'#', "numbersign"},  {'$', "dollar"},    {'%', "percent"},    {'^', "asciicircum"},
        {'&', "ampersand"},  {'(', "parenleft"},   {')', "parenright"},
    }};
    for (const auto& [ch, name] : kPunctuation) {
      if (ch == key[0]) return std::string(name);
    }
    return std::nullopt;
  }
  const std::string name = lower(key);
  if (name.size() >= 2 && name[0] == 'f') {
    int number = 0;
    for (std::size_t i = 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i])) || number > 3) return std::nullopt;
      number = number * 10 + (name[i] - '0');
    }
    if (number >= 1 && number <= 24) return "F" + std::to_string(number);
    return std::nullopt;
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kNamed{{
      {"space", "space"},       {"tab", "Tab"},           {"enter", "Return"},      {"return", "Return"},
      {"escape", "Escape"},     {"esc", "Escape"},        {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"insert", "Insert"},     {"home", "Home"},         {"end", "End"},           {"pageup", "Page_Up"},
      {"pagedown", "Page_Down"}, {"up", "Up"},            {"down", "Down"},         {"left", "Left"},
      {"right", "Right"},       {"arrowup", "Up"},        {"arrowdown", "Down"},    {"arrowleft", "Left"},
      {"arrowright", "Right"},  {"plus", "plus"},         {"minus", "minus"},       {"comma", "comma"},
      {"period", "period"},     {"printscreen", "Print"}, {"pause", "Pause"},
  }};
  for (const auto& [from, to] : kNamed) {
    if (from == name) return std::string(to);
  }
  return std::nullopt;
}

codec::JsonValue shortcut_command(CommandContext& call, void (*op)(Shortcuts&, const std::string&)) {
  auto shortcuts = call.app().try_state<Shortcuts>();
  if (!shortcuts) throw AppError("global shortcuts are not available");
  op(*shortcuts, call.arg<std::string>("shortcut"));
  return nullptr;
}

}  // namespace shortcuts_detail

std::optional<std::string> gtk_accelerator_of(std::string_view accelerator) {
  using namespace shortcuts_detail;
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    // "+" as the key itself: "Ctrl++" or "+" alone.
    std::size_t plus = accelerator.find('+', start);
    if (plus == start && plus + 1 == accelerator.size()) plus = std::string_view::npos;
    parts.push_back(accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
    if (start > accelerator.size()) return std::nullopt;
  }
  unsigned modifiers = 0;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto modifier = modifier_of(lower(parts[i]));
    if (!modifier || (modifiers & *modifier) != 0) return std::nullopt;
    modifiers |= *modifier;
  }
  if (parts.back().empty()) return std::nullopt;
  const auto key = key_of(parts.back());
  if (!key) return std::nullopt;
  std::string out;
  if (modifiers & kShift) out += "<Shift>";
  if (modifiers & kControl) out += "<Control>";
  if (modifiers & kAlt) out += "<Alt>";
  if (modifiers & kSuper) out += "<Super>";
  return out + *key;
}

void Shortcuts::add(std::string_view shortcut) {
  const auto accelerator = gtk_accelerator_of(shortcut);
  const std::string refusal = "Failed to register shortcut " + std::string(shortcut);
  if (!accelerator) throw AppError(refusal);
  std::lock_guard held(mutex_);
  if (registered_.contains(*accelerator) || !grabber_.grab(*accelerator)) throw AppError(refusal);
  registered_.emplace(*accelerator, std::string(shortcut));
}

void Shortcuts::remove(std::string_view shortcut) {
  const auto accelerator = gtk_accelerator_of(shortcut);
  if (!accelerator) throw AppError("Failed to unregister shortcut " + std::string(shortcut));
  std::lock_guard held(mutex_);
  if (registered_.erase(*accelerator) != 0) grabber_.release(*accelerator);
}

void Shortcuts::remove_all() {
  std::lock_guard held(mutex_);
  for (const auto& [accelerator, shortcut] : registered_) grabber_.release(accelerator);
  registered_.clear();
}

bool Shortcuts::has(std::string_view shortcut) const {
  const auto accelerator = gtk_accelerator_of(shortcut);
  if (!accelerator) return false;
  std::lock_guard held(mutex_);
  return registered_.contains(*accelerator);
}

void Shortcuts::on_pressed(const std::string& accelerator) {
  std::string shortcut;
  {
    std::lock_guard held(mutex_);
    const auto found = registered_.find(accelerator);
    if (found == registered_.end()) return;
    shortcut = found->second;
  }
  // Outside the lock: the press becomes an event to the windows.
  pressed_(shortcut);
}

codec::JsonValue global_shortcut_payload(std::string_view shortcut) {
  codec::JsonValue payload = codec::JsonValue::object();
  payload["shortcut"] = std::string(shortcut);
  payload["state"] = "Pressed";
  return payload;
}

void add_global_shortcut_plugin(CommandRegistry& commands) {
  using shortcuts_detail::shortcut_command;
  auto plugin = std::make_shared<Plugin>(std::string(kGlobalShortcutPlugin));
  plugin->bind("register", RunsOn::main, true, [](CommandContext& call) {
    return shortcut_command(call, [](Shortcuts& s, const std::string& shortcut) { s.add(shortcut); });
  });
  plugin->bind("unregister", RunsOn::main, true, [](CommandContext& call) {
    return shortcut_command(call, [](Shortcuts& s, const std::string& shortcut) { s.remove(shortcut); });
  });
  plugin->bind("unregister_all", RunsOn::main, true, [](CommandContext& call) -> codec::JsonValue {
    auto shortcuts = call.app().try_state<Shortcuts>();
    if (!shortcuts) throw AppError("global shortcuts are not available");
    shortcuts->remove_all();
    return nullptr;
  });
  plugin->bind("is_registered", RunsOn::main, true, [](CommandContext& call) -> codec::JsonValue {
    auto shortcuts = call.app().try_state<Shortcuts>();
    return shortcuts && shortcuts->has(call.arg<std::string>("shortcut"));
  });
  commands.add_plugin(std::move(plugin));
}

}  // namespace quenlor::app
