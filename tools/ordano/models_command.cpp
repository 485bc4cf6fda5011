// ordano models list [--refresh] | family SLUG | default, ordano auth show |
// store | token | refresh, ordano identity: the model catalogue, the
// credentials and the client identity of the agent home (QUENLOR_HOME), as
// one JSON object each. Tokens and keys never reach the output.
//
// Exit codes: 0 done, 1 the operation failed (its text on standard error),
// 2 usage.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/record.h"
#include "common/log/log.h"
#include "error_line.h"
#include "records_input.h"
#include "ordano/auth/auth_manager.h"
#include "ordano/config/config.h"
#include "ordano/model/catalogue/models_manager.h"
#include "ordano/model/client_identity.h"

namespace ordano_tool {

namespace {

using Json = nlohmann::ordered_json;

void emit(const Json& value) {
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

template <class E>
std::string enum_text(E value) {
  std::string text = quenlor::codec::to_json_text(value);
  return text.size() >= 2 && text.front() == '"' ? text.substr(1, text.size() - 2) : text;
}

template <class T>
Json opt_enum(const std::optional<T>& value) {
  return value ? Json(enum_text(*value)) : Json(nullptr);
}

Json family_json(const ordano::ModelFamily& f) {
  return {{"slug", f.slug},
          {"family", f.family},
          {"context_window", f.context_window ? Json(*f.context_window) : Json(nullptr)},
          {"usable_context_tokens", f.usable_context_tokens() ? Json(*f.usable_context_tokens()) : Json(nullptr)},
          {"auto_compact_token_limit", f.auto_compact_token_limit ? Json(*f.auto_compact_token_limit) : Json(nullptr)},
          {"effective_context_window_percent", f.effective_context_window_percent},
          {"truncation_policy", {{"mode", enum_text(f.truncation_policy.mode)}, {"limit", f.truncation_policy.limit}}},
          {"base_instructions", f.base_instructions},
          {"experimental_supported_tools", f.experimental_supported_tools},
          {"needs_apply_patch_instructions", f.needs_apply_patch_instructions},
          {"supports_reasoning_summaries", f.supports_reasoning_summaries},
          {"reasoning_summary_format", enum_text(f.reasoning_summary_format)},
          {"supports_parallel_tool_calls", f.supports_parallel_tool_calls},
          {"support_verbosity", f.support_verbosity},
          {"apply_patch_tool_type", opt_enum(f.apply_patch_tool_type)},
          {"default_verbosity", opt_enum(f.default_verbosity)},
          {"shell_type", enum_text(f.shell_type)},
          {"default_reasoning_effort", opt_enum(f.default_reasoning_effort)}};
}

int models_usage() {
  std::fputs("usage: ordano models list [--refresh] | family SLUG | default\n", stderr);
  return 2;
}

int auth_usage() {
  std::fputs("usage: ordano auth show | store [--mode file|keyring|auto] | token | refresh   [--mode file|keyring|auto]\n",
             stderr);
  return 2;
}

std::optional<ordano::AuthCredentialsStoreMode> store_mode(const std::string& text) {
  if (text == "file") return ordano::AuthCredentialsStoreMode::File;
  if (text == "keyring") return ordano::AuthCredentialsStoreMode::Keyring;
  if (text == "auto") return ordano::AuthCredentialsStoreMode::Auto;
  return std::nullopt;
}

}  // namespace

int run_models_command(const std::vector<std::string>& args) {
  if (args.empty()) return models_usage();
  const std::string& sub = args[0];
  if (!((sub == "list" && (args.size() == 1 || (args.size() == 2 && args[1] == "--refresh"))) ||
        (sub == "family" && args.size() == 2) || (sub == "default" && args.size() == 1))) {
    return models_usage();
  }
  try {
    const ordano::Config config = ordano::ConfigBuilder().build();
    // As the application does: the environment key allowed, store "auto".
    ordano::ModelsManager manager(
        ordano::AuthManager::shared(config.ordano_home, true, ordano::AuthCredentialsStoreMode::Auto));
    if (sub == "list") {
      if (args.size() == 2) manager.refresh_available_models(config);
      Json out = Json::array();
      for (const auto& p : manager.build_available_models(manager.remote_models(config))) out.push_back(Json::parse(preset_json(p)));
      emit(out);
    } else if (sub == "family") {
      // The catalogue a session would apply: the cached one while it is
      // fresh, else fetched again (a failure leaves the compiled-in one).
      if (config.features.enabled(ordano::Feature::RemoteModels)) {
        try {
          manager.refresh_available_models(config);
        } catch (const std::exception& e) {
          quenlor::log::error(std::string("failed to refresh available models: ") + e.what());
        }
      }
      emit(family_json(manager.construct_model_family(args[1], config)));
    } else {
      emit(Json{{"model", manager.get_model(config.model, config)}});
    }
    return 0;
  } catch (const ordano::ConfigError& e) {
    print_error_line("models", e.message());
  } catch (const ordano::OrdanoErr& e) {
    print_error_line("models", e.display());
  }
  return 1;
}

int run_auth_command(const std::vector<std::string>& args) {
  if (args.empty()) return auth_usage();
  const std::string& sub = args[0];
  auto mode = ordano::AuthCredentialsStoreMode::Auto;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != "--mode" || i + 1 >= args.size()) return auth_usage();
    const auto parsed = store_mode(args[++i]);
    if (!parsed) return auth_usage();
    mode = *parsed;
  }
  if (sub != "show" && sub != "store" && sub != "token" && sub != "refresh") return auth_usage();
  try {
    const auto home = ordano::find_ordano_home();
    if (sub == "store") {
      std::string text;
      if (!read_records_input("auth", text)) return 1;
      const ordano::AuthDotJson record = ordano::read_auth_json(text);
      ordano::create_auth_storage(home, mode)->save(record);
      emit(Json{{"stored", true}});
      return 0;
    }
    const auto manager = ordano::AuthManager::shared(home, true, mode);
    const auto auth = manager->auth();
    if (sub == "show") {
      Json out{{"mode", nullptr}, {"account_id", nullptr}, {"email", nullptr}, {"plan", nullptr}, {"last_refresh", nullptr}};
      if (auth) {
        out["mode"] = std::string(ordano::auth_mode_text(auth->mode()));
        if (auto id = auth->get_account_id()) out["account_id"] = *id;
        if (auto email = auth->get_account_email()) out["email"] = *email;
        if (const auto record = auth->get_current_auth_json()) {
          if (record->tokens && record->tokens->id_token.zizezad_plan_type) {
            out["plan"] = ordano::plan_type_text(*record->tokens->id_token.zizezad_plan_type);
          }
          if (record->last_refresh) out["last_refresh"] = ordano::format_rfc3339(*record->last_refresh);
        }
      }
      emit(out);
      return 0;
    }
    if (!auth || auth->mode() != ordano::AuthMode::ZizeZAD) {
      print_error_line("auth", "not signed in with a ZizeZAD login");
      return 1;
    }
    if (sub == "token") {
      const auto before = auth->get_current_auth_json();
      auth->get_token_data();
      const auto after = auth->get_current_auth_json();
      emit(Json{{"refreshed", before->last_refresh != after->last_refresh}});
      return 0;
    }
    manager->refresh_token();
    emit(Json{{"refreshed", true}});
    return 0;
  } catch (const ordano::ConfigError& e) {
    print_error_line("auth", e.message());
  } catch (const ordano::OrdanoErr& e) {
    print_error_line("auth", e.display());
  } catch (const ordano::RefreshTokenError& e) {
    print_error_line("auth", e.what());
  }
  return 1;
}

int run_identity_command(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fputs("usage: ordano identity\n", stderr);
    return 2;
  }
  emit(Json{{"originator", ordano::originator().value},
            {"user_agent", ordano::get_ordano_user_agent()},
            {"terminal", ordano::terminal_info().user_agent_token()}});
  return 0;
}

}  // namespace ordano_tool
