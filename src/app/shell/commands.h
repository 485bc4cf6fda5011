#pragma once
// The IPC command table and what binds its rows.
//
// The table (command_table.cpp) is the one declarative list of the
// commands the web view may call: 160 rows in registration order, each
// with where it runs (RunsOn::runtime: spawned on the runtime, the reply
// sent when it ends; RunsOn::main: run to its end inside the dispatch, on
// the main thread), followed by the developer commands of the areas
// (marked `developer`). Names are matched exactly and whole; there is no
// prefix, alias or version.
//
// Each row is bound by one area only; binding a name that is no row, or a
// row twice, is a programming error (std::logic_error at start-up). A row
// nobody has bound answers as an unknown name: "Command X not found".
//
//   registry.bind("set_dock_badge_count", [](CommandContext& call) -> JsonValue {
//     const auto count = call.arg<std::uint32_t>("count");   // command_args.h
//     ...
//     return nullptr;
//   });
//   registry.bind("run_zir_scan", [](CommandContext call) -> boost::asio::awaitable<JsonValue> { ... });
//
// A main row takes a plain body; a runtime row takes either (a plain one
// then runs as a task on the runtime).
//
// Plugins: "plugin:NAME|COMMAND" reaches the plugin NAME, whose commands
// each say whether the web view holds a grant for them. A call from the
// web view to a command without one is refused before it runs: "Command
// plugin:NAME|COMMAND is not allowed for the web view"; the application's
// own calls (`quenlor ipc --as-app`) need none.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_text_writer.h"  // JsonValue, declared only

namespace quenlor::codec {
class Content;
}  // namespace quenlor::codec

namespace quenlor::app {

class App;

enum class RunsOn : std::uint8_t { runtime, main };

struct CommandRow {
  std::string_view name;
  RunsOn runs_on;
  bool developer;
};

// The table, in registration order.
std::span<const CommandRow> command_table();

// One call as its body sees it: the application, the command, the calling
// window and the argument object. Copyable, so that a coroutine body keeps
// its own.
class CommandContext {
 public:
  CommandContext(App& app, std::string command, std::shared_ptr<const codec::JsonValue> args, std::string window,
                 bool from_app, bool bytes_payload = false)
      : app_(&app), command_(std::move(command)), args_(std::move(args)), window_(std::move(window)),
        from_app_(from_app), bytes_payload_(bytes_payload) {}

  App& app() const { return *app_; }
  const std::string& command() const { return command_; }
  const std::string& window() const { return window_; }
  // Whether the application made the call itself rather than the web view.
  bool from_app() const { return from_app_; }
  // The argument object (an object, possibly empty).
  const codec::JsonValue& args() const { return *args_; }
  // Whether the arguments came as raw bytes instead of a JSON object; the
  // argument object is empty then and no key can be read.
  bool bytes_payload() const { return bytes_payload_; }
  // The argument object as the caller's JSON text read, every member kept in
  // its order, repeats included, when the call came as text (`quenlor ipc`);
  // null otherwise. A JSON value keeps one value per key, so a command whose
  // record refuses a repeated key looks here.
  const codec::Content* args_source() const { return args_source_.get(); }
  void set_args_source(std::shared_ptr<const codec::Content> source) { args_source_ = std::move(source); }

  // Typed arguments and service states: command_args.h.
  template <class T>
  T arg(std::string_view key) const;
  template <class T>
  std::optional<T> optional_arg(std::string_view key) const;
  template <class T>
  std::shared_ptr<T> state(std::string_view field) const;

 private:
  App* app_;
  std::string command_;
  std::shared_ptr<const codec::JsonValue> args_;
  std::string window_;
  bool from_app_;
  bool bytes_payload_;
  std::shared_ptr<const codec::Content> args_source_;
};

using SyncBody = std::function<codec::JsonValue(CommandContext&)>;
using AsyncBody = std::function<boost::asio::awaitable<codec::JsonValue>(CommandContext)>;

struct Binding {
  RunsOn runs_on = RunsOn::runtime;
  bool developer = false;
  bool view_granted = true;  // plugin commands only
  std::variant<SyncBody, AsyncBody> body;
};

class Plugin {
 public:
  explicit Plugin(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  void bind(std::string command, RunsOn runs_on, bool view_granted, SyncBody body);
  void bind(std::string command, bool view_granted, AsyncBody body);
  const Binding* find(std::string_view command) const;
  std::vector<std::string> commands() const;

 private:
  std::string name_;
  std::map<std::string, Binding, std::less<>> bindings_;
};

// The listing of `quenlor ipc --list-commands`.
struct ListedCommand {
  std::string name;
  RunsOn runs_on;
  bool bound;
  bool developer;
};

class CommandRegistry {
 public:
  CommandRegistry();

  void bind(std::string_view name, SyncBody body);
  void bind(std::string_view name, AsyncBody body);
  // Adds a plugin; a second plugin of one name is a programming error.
  void add_plugin(std::shared_ptr<Plugin> plugin);

  // The binding of a bound row; nothing for unknown names and unbound rows.
  const Binding* find(std::string_view name) const;
  const Plugin* plugin(std::string_view name) const;

  std::vector<ListedCommand> listing() const;

 private:
  struct Row {
    const CommandRow* row;
    std::optional<Binding> binding;
  };
  Row& row_for_binding(std::string_view name);
  std::map<std::string_view, Row, std::less<>> rows_;
  std::map<std::string, std::shared_ptr<Plugin>, std::less<>> plugins_;
};

// "plugin:NAME|COMMAND" split into its two names; nothing for other names.
std::optional<std::pair<std::string_view, std::string_view>> split_plugin_command(std::string_view name);

// The three texts of argument decoding and the not-found text.
std::string command_not_found_text(std::string_view name);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);
std::string state_not_managed_text(std::string_view command, std::string_view field);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string not_allowed_text(std::string_view name);

}  // namespace quenlor::app
