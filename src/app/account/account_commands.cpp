/*
 * Wires account sign-in into the app: it fills in the service hooks for the auth manager, session
 * restore, user folders and key derivation, and binds the "auth_" view commands to coroutines.
 * Commands reach the one AuthManager held by AppState. Sign-in and sign-out keep the active user
 * id and master key in AppState in step with that manager, rerun the user-scoped refresh hooks,
 * then emit "auth_state_changed". A small marker file per user, kept apart from the manager,
 * records that onboarding was seen.
 */
#include "app/account/account_commands.h"

#include <fstream>

#include "app/account/auth_manager.h"
#include "app/account/scope_switch.h"
#include "app/secure/secure_storage.h"
#include "app/shell/attention/attention.h"
#include "app/shell/command_args.h"
#include "app/shell/runtime.h"
#include "app/shell/services.h"
#include "app/shell/state/app_state.h"
#include "common/codec/json_value_codec.h"
#include "common/file_io.h"
#include "common/keyring/keyring.h"
#include "common/log/log.h"

namespace quenlor::app {
namespace account_detail {

using codec::JsonValue;

std::shared_ptr<AuthManager> auth_of(const CommandContext& call) { return auth_manager_of(call); }

std::string what_of(std::exception_ptr failure) { return failure_text(failure); }

// Steps whose failure is logged and passed over.
boost::asio::awaitable<void> tolerated(std::string what, boost::asio::awaitable<void> step) {
  std::exception_ptr failure;
  try {
    // An asio awaitable runs its body only once awaited, so what the step's coroutine throws
    // surfaces inside this try and not at the caller that built it.
    co_await std::move(step);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) log::warn(what + " failed: " + what_of(failure));
}

// Callers must have gone through auth_of first, because the manager is dereferenced here without a
// null check.
boost::asio::awaitable<JsonValue> after_sign_in(CommandContext call, AuthState state) {
  auto app_state = call.state<AppState>("state");
  const CryptoContext crypto = co_await app_state->auth->current_user_crypto_context();
  // User id and key are stored before the refresh hooks and the event, so whatever reads AppState
  // from there on finds the new user.
  app_state->active_user_id.write(crypto.user_id);
  app_state->master_key.write(crypto.master_key);
  const UserScopeSwitch& scope = call.app().services().user_scope;
  // Without a user id both refresh hooks are skipped, but the event is still emitted and the state
  // returned.
  if (state.user_id) {
    if (scope.refresh_user_scoped_paths) {
      co_await tolerated("refresh_user_scoped_paths",
                         scope.refresh_user_scoped_paths(call.app(), *app_state, *state.user_id));
    }
    if (scope.refresh_user_scoped_vesko_book_db) {
      co_await tolerated("refresh_user_scoped_vesko_book_db",
                         scope.refresh_user_scoped_vesko_book_db(call.app(), *state.user_id, crypto.master_key));
    }
  }
  JsonValue payload = codec::to_json_value(state);
  // A refused event fails the command, although the sign-in and the stored key stay in place.
  if (const auto refused = call.app().emit("auth_state_changed", payload)) throw AppError(*refused);
  co_return payload;
}

boost::asio::awaitable<JsonValue> sign_out(CommandContext call) {
  auto app_state = call.state<AppState>("state");
  App& app = call.app();
  const AppServices& services = app.services();
  if (services.stop_all_agent_sessions) co_await tolerated("stop_all_agent_sessions", services.stop_all_agent_sessions(app));
  // Not wrapped in tolerated: if logout throws, the user id and key stay as they were and no event
  // goes out.
  co_await app_state->auth->logout();
  app_state->active_user_id.write(std::nullopt);
  app_state->master_key.write(nullptr);
  try {
    set_dock_badge(app, 0);
  } catch (const std::exception&) {
    // No window: no badge to clear.
  }
  if (services.user_scope.refresh_user_scoped_vesko_book_db) {
    // With nobody signed in, the book database is pointed at the "anonymous" scope with no key.
    co_await tolerated("refresh_user_scoped_vesko_book_db",
                       services.user_scope.refresh_user_scoped_vesko_book_db(app, "anonymous", nullptr));
  }
  const AuthState state = co_await app_state->auth->get_state();
  if (const auto refused = app.emit("auth_state_changed", codec::to_json_value(state))) throw AppError(*refused);
  co_return nullptr;
}

// Hands the user id and key back in the result; unlike after_sign_in it writes neither to
// AppState.
boost::asio::awaitable<RestoredSession> restore_session(App&, AppState& state) {
  if (!state.auth) co_return RestoredSession{};
  const AuthManager::Restored restored = co_await state.auth->restore_from_disk();
  if (restored.error) log::warn("session restore failed: " + *restored.error);
  std::exception_ptr failure;
  try {
    // Used as a test: a throw here means there is no usable session, which is normal at start-up
    // and logged only at debug level. The profile is fetched only when it succeeds.
    co_await state.auth->require_context();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log::debug("no signed-in session at start-up: " + what_of(failure));
  } else {
    co_await tolerated("profile fetch at start-up", state.auth->fetch_and_update_profile());
  }
  const CryptoContext crypto = co_await state.auth->current_user_crypto_context();
  co_return RestoredSession{crypto.user_id, crypto.master_key};
}

std::filesystem::path home_of(const AccountOptions& options) {
  if (options.home) return *options.home;
  return files::home_directory().value_or(std::filesystem::current_path());
}

}  // namespace account_detail

using namespace account_detail;

std::shared_ptr<AuthManager> auth_manager_of(const CommandContext& call) {
  return auth_manager_of(*call.state<AppState>("state"));
}

// Throws instead of returning null, so callers can use the result directly.
std::shared_ptr<AuthManager> auth_manager_of(const AppState& state) {
  if (!state.auth) throw AppError("the sign-in manager is not set up");
  return state.auth;
}

std::vector<std::filesystem::path> onboarded_marker_paths(const App& app, std::string_view user_id) {
  // The id becomes a folder name, so one that is not a safe segment gives no paths: mark_onboarded
  // then writes nothing and has_onboarded_marker answers false.
  if (!is_safe_path_segment(user_id)) return {};
  std::vector<std::filesystem::path> out;
  for (const std::filesystem::path& base : {app.folders().data, app.folders().config}) {
    // An empty base would make the path relative to the working directory. With data "/d", config
    // "/c" and user "u1" the result is /d/users/u1/.onboarded, then /c/users/u1/.onboarded.
    if (!base.empty()) out.push_back(base / "users" / std::string(user_id) / ".onboarded");
  }
  return out;
}

// Best effort in each folder: failures are passed over without a report, and one written marker is
// enough for has_onboarded_marker.
void mark_onboarded(const App& app, std::string_view user_id) {
  for (const std::filesystem::path& marker : onboarded_marker_paths(app, user_id)) {
    std::error_code ec;
    std::filesystem::create_directories(marker.parent_path(), ec);
    if (ec) continue;
    try {
      files::replace_file_atomically(marker, "1", 0644);
    } catch (const files::FileError&) {
      // The next marker still counts.
    }
  }
}

bool has_onboarded_marker(const App& app, std::string_view user_id) {
  for (const std::filesystem::path& marker : onboarded_marker_paths(app, user_id)) {
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling symlink counts as a marker. A
    // lookup that fails counts as absent and the next folder is tried.
    if (std::filesystem::symlink_status(marker, ec).type() != std::filesystem::file_type::not_found && !ec) return true;
  }
  return false;
}

void install_account(AppServices& services, CommandRegistry& commands, AccountOptions options) {
  // The hooks run after this function has returned, so they capture options by copy.
  services.make_auth = [options](App& app) {
    AuthManager::Options made;
    made.settings = AccountSettings::from_environment();
    // A plain pointer into the app's runtime, which must stay alive as long as the manager uses
    // it.
    made.pool = &app.runtime().blocking();
    made.keychain = options.keychain ? options.keychain() : keyring::choose_keyring();
    made.home = options.home;
    made.now = options.now;
    return std::make_shared<AuthManager>(std::move(made));
  };
  services.restore_session = restore_session;
  services.user_data_dir = [options](const std::string& user_id) -> std::optional<std::filesystem::path> {
    try {
      return user_home_dir(home_of(options) / ".quenlor", user_id);
    } catch (const SecureStorageError&) {
      // A user id for which no folder can be made yields no value instead of an exception.
      return std::nullopt;
    }
  };
  services.derive_key_hex = [](const MasterKey& key, std::string_view purpose) {
    return derive_subkey_hex(key, purpose);
  };
  install_scope_switch(services, ScopeSwitchOptions{options.home});

  // The handlers are coroutines: they capture nothing and take the call by value, so it lives in
  // the coroutine frame across each suspension.
  commands.bind("auth_get_state", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    co_return codec::to_json_value(co_await auth_of(call)->get_state());
  });
  commands.bind("auth_get_access_token", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    co_return JsonValue((co_await auth_of(call)->require_context()).access_token);
  });
  commands.bind("auth_send_otp_email", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    co_await auth_of(call)->send_otp_email(call.arg<std::string>("email"));
    co_return nullptr;
  });
  commands.bind("auth_verify_otp_email", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    const auto email = call.arg<std::string>("email");
    const auto token = call.arg<std::string>("token");
    AuthState state = co_await auth_of(call)->verify_otp_email(email, token);
    // Reached only if verification did not throw; a rejected code leaves AppState untouched.
    co_return co_await after_sign_in(call, std::move(state));
  });
  commands.bind("auth_login_email_password", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    const auto email = call.arg<std::string>("email");
    const auto password = call.arg<std::string>("password");
    AuthState state = co_await auth_of(call)->login_email_password(email, password);
    co_return co_await after_sign_in(call, std::move(state));
  });
  commands.bind("auth_refresh_profile", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    const auto auth = auth_of(call);
    co_await auth->fetch_and_update_profile();
    // State is read after the fetch so the reply carries the updated profile; no event is emitted
    // here.
    co_return codec::to_json_value(co_await auth->get_state());
  });
  commands.bind("auth_mark_onboarding_seen", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    co_await auth_of(call)->mark_onboarding_seen();
    // The marker is written only after the manager's own update succeeded, and only if a user is
    // active.
    if (const auto user = call.state<AppState>("state")->active_user_id.read()) mark_onboarded(call.app(), *user);
    co_return nullptr;
  });
  commands.bind("auth_logout", [](CommandContext call) -> boost::asio::awaitable<JsonValue> {
    // Called for its exception alone: sign_out dereferences the manager unchecked.
    auth_of(call);
    co_return co_await sign_out(call);
  });
}

}  // namespace quenlor::app
