#pragma once
// The account in the application: the sign-in manager of the application
// state, the session restore of the start-up, the users' data folders, the
// database keys' derivation, and the command rows
//
//   auth_get_state             -> AuthState
//   auth_get_access_token      -> the access token of require_context
//   auth_send_otp_email        {"email"} -> null
//   auth_verify_otp_email      {"email","token"} -> AuthState
//   auth_login_email_password  {"email","password"} -> AuthState
//   auth_refresh_profile       -> AuthState (no event)
//   auth_mark_onboarding_seen  -> null (and the active user's markers)
//   auth_logout                -> null
//
// A sign-in that succeeds sets the application state's active_user_id and
// master_key, switches the user's scope (AppServices::user_scope) and emits
// "auth_state_changed" with the state; a window that refuses the event is
// the command's error. auth_logout stops the agent conversations, signs
// out, clears the application state's user, sets the dock badge to 0,
// moves the document book to "anonymous" and emits the signed-out state.
// Errors: the texts of AuthManager (auth_manager.h), unchanged.
//
// Onboarding markers: "users/<id>/.onboarded" (the text "1") under the data
// folder, then the configuration folder; each is tried whatever the other
// did.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace quenlor::keyring {
class KeyringStore;
}

namespace quenlor::app {

class App;
class AuthManager;
class CommandContext;
class CommandRegistry;
struct AppServices;
struct AppState;

struct AccountOptions {
  // The keychain of the master keys; keyring::choose_keyring() when empty.
  std::function<std::shared_ptr<const keyring::KeyringStore>()> keychain;
  // The home folder (auth folder, agent user folders); the user's when empty.
  std::optional<std::filesystem::path> home;
  // Unix seconds; the system clock when empty.
  std::function<std::int64_t()> now;
};

void install_account(AppServices& services, CommandRegistry& commands, AccountOptions options = {});

// The application state's sign-in manager, for the commands of every area
// that calls the maker's services; AppError when there is none.
std::shared_ptr<AuthManager> auth_manager_of(const CommandContext& call);
std::shared_ptr<AuthManager> auth_manager_of(const AppState& state);

std::vector<std::filesystem::path> onboarded_marker_paths(const App& app, std::string_view user_id);
void mark_onboarded(const App& app, std::string_view user_id);
bool has_onboarded_marker(const App& app, std::string_view user_id);

}  // namespace quenlor::app
