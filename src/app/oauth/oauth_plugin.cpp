#include "app/oauth/oauth_plugin.h"

#include "app/shell/app.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "common/http/web_url.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace oauth_plugin_detail {

using codec::JsonValue;

oauth::OauthConfig config_of(const CommandContext& call) {
  oauth::OauthConfig config;
  const JsonValue& args = call.args();
  const auto found = args.is_object() ? args.find("config") : args.end();
  if (found == args.end() || found->is_null()) return config;
  const auto invalid = [&](const std::string& reason) {
    return AppError(invalid_args_text(call.command(), "config", reason));
  };
  if (!found->is_object()) throw invalid("invalid type: expected struct OauthConfig");
  if (const auto ports = found->find("ports"); ports != found->end() && !ports->is_null()) {
    if (!ports->is_array()) throw invalid("invalid type: expected a sequence for `ports`");
    std::vector<std::uint16_t> list;
    for (const auto& port : *ports) {
      if (!port.is_number_unsigned() || port.get<std::uint64_t>() > 65535) {
        throw invalid("invalid value: " + port.dump() + ", expected u16");
      }
      list.push_back(static_cast<std::uint16_t>(port.get<std::uint64_t>()));
    }
    config.ports = std::move(list);
  }
  if (const auto response = found->find("response"); response != found->end() && !response->is_null()) {
    if (!response->is_string()) throw invalid("invalid type: expected a string for `response`");
    config.response = response->get<std::string>();
  }
  return config;
}

void emit_logged(App& app, const char* event, const std::string& payload) {
  if (const auto refused = app.emit(event, JsonValue(payload))) {
    log::error(std::string("Error emitting ") + event + " event: " + *refused);
  }
}

}  // namespace oauth_plugin_detail

void install_oauth_plugin(CommandRegistry& commands, oauth::ListenerLimits limits) {
  using namespace oauth_plugin_detail;
  auto listeners = std::make_shared<oauth::OauthListeners>(limits);
  auto plugin = std::make_shared<Plugin>("oauth");
  plugin->bind("start", RunsOn::main, true, SyncBody([listeners](CommandContext& call) -> JsonValue {
                 const oauth::OauthConfig config = config_of(call);
                 App* app = &call.app();
                 const std::uint16_t port = listeners->start(config, [app](std::string url) {
                   std::string why;
                   if (http::WebUrl::parse(url, &why)) {
                     emit_logged(*app, "oauth://url", url);
                   } else {
                     emit_logged(*app, "oauth://invalid-url", why);
                   }
                 });
                 return JsonValue(port);
               }));
  plugin->bind("cancel", RunsOn::main, true, SyncBody([listeners](CommandContext& call) -> JsonValue {
                 listeners->cancel(call.arg<std::uint16_t>("port"));
                 return nullptr;
               }));
  commands.add_plugin(std::move(plugin));
}

}  // namespace quenlor::app
