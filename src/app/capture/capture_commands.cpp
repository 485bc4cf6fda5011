#include "app/capture/capture_commands.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/capture/capture_daemon.h"
#include "app/shell/app.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/runtime.h"
#include "common/codec/content.h"

namespace quenlor::app {

namespace {

using boost::asio::awaitable;
using codec::JsonValue;

capture::CaptureOptions options_of(const CommandContext& call) {
  const JsonValue& args = call.args();
  const auto found = args.is_object() ? args.find("options") : args.end();
  if (found == args.end()) {
    throw AppError(invalid_args_text(call.command(), "options", missing_key_text(call.command(), "options")));
  }
  try {
    if (const codec::Content* source = call.args_source()) {
      // The last "options" member is the one the argument object kept.
      const auto& members = source->as_object();
      for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->key != "options") continue;
        capture::CaptureOptions::refuse_repeated_keys(it->value);
        break;
      }
    }
    return capture::CaptureOptions::from_json(*found);
  } catch (const std::invalid_argument& e) {
    throw AppError(invalid_args_text(call.command(), "options", e.what()));
  }
}

}  // namespace

void install_capture_commands(CommandRegistry& commands) {
  commands.bind("start_capture_daemon_command", [](CommandContext call) -> awaitable<JsonValue> {
    co_await capture::start_capture_daemon(call.app().runtime().executor());
    co_return nullptr;
  });
  commands.bind("stop_capture_daemon_command", [](CommandContext) -> awaitable<JsonValue> {
    co_await capture::stop_capture_daemon();
    co_return nullptr;
  });
  commands.bind("add_capture_source_command", [](CommandContext call) -> awaitable<JsonValue> {
    auto options = options_of(call);
    co_return JsonValue(co_await capture::add_capture_source_command(std::move(options)));
  });
  commands.bind("remove_capture_source_command", [](CommandContext call) -> awaitable<JsonValue> {
    auto id = call.arg<std::string>("sourceId");
    co_await capture::remove_capture_source_command(std::move(id));
    co_return nullptr;
  });
  commands.bind("get_frames_command", [](CommandContext call) -> awaitable<JsonValue> {
    auto id = call.arg<std::string>("sourceId");
    JsonValue out = JsonValue::array();
    for (std::string& url : co_await capture::get_frames_command(std::move(id))) out.push_back(std::move(url));
    co_return out;
  });
  commands.bind("get_external_windows", [](CommandContext&) -> JsonValue {
    JsonValue out = JsonValue::array();
    for (const auto& window : capture::list_external_windows()) out.push_back(window.to_json());
    return out;
  });
}

}  // namespace quenlor::app
