#include "app/shell/commands.h"

#include <stdexcept>

namespace quenlor::app {

CommandRegistry::CommandRegistry() {
  for (const CommandRow& row : command_table()) {
    if (!rows_.emplace(row.name, Row{&row, std::nullopt}).second) {
      throw std::logic_error("the command table names " + std::string(row.name) + " twice");
    }
  }
}

CommandRegistry::Row& CommandRegistry::row_for_binding(std::string_view name) {
  const auto found = rows_.find(name);
  if (found == rows_.end()) throw std::logic_error("no command table row " + std::string(name) + " to bind");
  if (found->second.binding) throw std::logic_error("command " + std::string(name) + " is bound twice");
  return found->second;
}

void CommandRegistry::bind(std::string_view name, SyncBody body) {
  Row& row = row_for_binding(name);
  row.binding = Binding{row.row->runs_on, row.row->developer, true, std::move(body)};
}

void CommandRegistry::bind(std::string_view name, AsyncBody body) {
  Row& row = row_for_binding(name);
  if (row.row->runs_on == RunsOn::main) {
    throw std::logic_error("command " + std::string(name) + " runs on the main thread: its body cannot wait");
  }
  row.binding = Binding{RunsOn::runtime, row.row->developer, true, std::move(body)};
}

void CommandRegistry::add_plugin(std::shared_ptr<Plugin> plugin) {
  const std::string name = plugin->name();
  if (!plugins_.emplace(name, std::move(plugin)).second) throw std::logic_error("plugin " + name + " is added twice");
}

const Binding* CommandRegistry::find(std::string_view name) const {
  const auto found = rows_.find(name);
  if (found == rows_.end() || !found->second.binding) return nullptr;
  return &*found->second.binding;
}

const Plugin* CommandRegistry::plugin(std::string_view name) const {
  const auto found = plugins_.find(name);
  return found == plugins_.end() ? nullptr : found->second.get();
}

std::vector<ListedCommand> CommandRegistry::listing() const {
  std::vector<ListedCommand> out;
  for (const CommandRow& row : command_table()) {
    const bool bound = rows_.find(row.name)->second.binding.has_value();
    out.push_back({std::string(row.name), row.runs_on, bound, row.developer});
  }
  return out;
}

void Plugin::bind(std::string command, RunsOn runs_on, bool view_granted, SyncBody body) {
  if (!bindings_.emplace(command, Binding{runs_on, false, view_granted, std::move(body)}).second) {
    throw std::logic_error("plugin " + name_ + " binds " + command + " twice");
  }
}

void Plugin::bind(std::string command, bool view_granted, AsyncBody body) {
  if (!bindings_.emplace(command, Binding{RunsOn::runtime, false, view_granted, std::move(body)}).second) {
    throw std::logic_error("plugin " + name_ + " binds " + command + " twice");
  }
}

const Binding* Plugin::find(std::string_view command) const {
  const auto found = bindings_.find(command);
  return found == bindings_.end() ? nullptr : &found->second;
}

std::vector<std::string> Plugin::commands() const {
  std::vector<std::string> out;
  for (const auto& [name, binding] : bindings_) out.push_back(name);
  return out;
}

std::optional<std::pair<std::string_view, std::string_view>> split_plugin_command(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (name.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  const std::string_view rest = name.substr(kPrefix.size());
  const std::size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, bar), rest.substr(bar + 1)};
}

std::string command_not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string state_not_managed_text(std::string_view command, std::string_view field) {
  return "state not managed for field `" + std::string(field) + "` on command `" + std::string(command) +
         "`. The state must be registered before the command is used.";
}

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

std::string not_allowed_text(std::string_view name) {
  return "Command " + std::string(name) + " is not allowed for the web view";
}

}  // namespace quenlor::app
