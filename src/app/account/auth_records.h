#pragma once
// The records of the sign-in session: what the web view sees (AuthState),
// what is stored per user (PersistableAuth), what callers of the maker's
// services get (AuthContext), and the backend's and application API's
// answers as the account reads them (unknown keys ignored; a missing
// required key, a wrong type, a key given twice or text after the object
// refused, with the record codec's message).

#include <cstdint>
#include <optional>
#include <string>

#include "common/codec/record.h"

namespace quenlor::app {

// The web view's picture: eleven keys in this order, an absent value null.
struct AuthState {
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::optional<std::string> full_name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> username;
  std::optional<std::string> title;
  std::optional<std::string> biography;
  std::optional<std::int64_t> expires_at;
  bool is_authenticated = false;
  std::optional<std::string> error_code;
  bool is_new_user = false;

  QUENLOR_RECORD(AuthState, QUENLOR_FIELD(user_id, "user_id").null_when_absent(),
                 QUENLOR_FIELD(email, "email").null_when_absent(),
                 QUENLOR_FIELD(full_name, "full_name").null_when_absent(),
                 QUENLOR_FIELD(avatar_url, "avatar_url").null_when_absent(),
                 QUENLOR_FIELD(username, "username").null_when_absent(),
                 QUENLOR_FIELD(title, "title").null_when_absent(),
                 QUENLOR_FIELD(biography, "biography").null_when_absent(),
                 QUENLOR_FIELD(expires_at, "expires_at").null_when_absent(),
                 QUENLOR_FIELD(is_authenticated, "is_authenticated"),
                 QUENLOR_FIELD(error_code, "error_code").null_when_absent(),
                 QUENLOR_FIELD(is_new_user, "is_new_user"))
  bool operator==(const AuthState&) const = default;
};

// One user's stored sign-in (the session file): no access token, no profile.
struct PersistableAuth {
  std::optional<std::string> refresh_token;
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  std::optional<std::int64_t> expires_at;

  QUENLOR_RECORD(PersistableAuth, QUENLOR_FIELD(refresh_token, "refresh_token").null_when_absent(),
                 QUENLOR_FIELD(user_id, "user_id").null_when_absent(), QUENLOR_FIELD(email, "email").null_when_absent(),
                 QUENLOR_FIELD(expires_at, "expires_at").null_when_absent())
  bool operator==(const PersistableAuth&) const = default;
};

struct AuthContext {
  std::string access_token;
  std::string user_id;
  std::string email;
  std::int64_t expires_at = 0;
};

// The user of a token answer: e-mail required after a sign-in, optional
// after a refresh.
struct RefreshUser {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> confirmed_at;
  QUENLOR_RECORD(RefreshUser, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(email, "email"),
                 QUENLOR_FIELD(confirmed_at, "confirmed_at"))
};

struct SignInUser {
  std::string id;
  std::string email;
  std::optional<std::string> confirmed_at;
  QUENLOR_RECORD(SignInUser, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(email, "email"),
                 QUENLOR_FIELD(confirmed_at, "confirmed_at"))
};

// The backend's token answer (a refresh, a code verification, a password
// sign-in) around its user record.
template <class User>
struct TokenAnswer {
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_in = 0;
  User user;
  QUENLOR_RECORD(TokenAnswer, QUENLOR_FIELD(access_token, "access_token"),
                 QUENLOR_FIELD(refresh_token, "refresh_token"), QUENLOR_FIELD(expires_in, "expires_in"),
                 QUENLOR_FIELD(user, "user"))
};
using RefreshResponse = TokenAnswer<RefreshUser>;
using SignInResponse = TokenAnswer<SignInUser>;

struct ProfileUser {
  std::optional<std::string> id;
  std::optional<std::string> updated_at;
  std::optional<std::string> username;
  std::optional<std::string> full_name;
  std::optional<std::string> avatar_url;
  std::optional<std::string> title;
  std::optional<std::string> biography;
  QUENLOR_RECORD(ProfileUser, QUENLOR_FIELD(id, "id"), QUENLOR_FIELD(updated_at, "updated_at"),
                 QUENLOR_FIELD(username, "username"), QUENLOR_FIELD(full_name, "full_name"),
                 QUENLOR_FIELD(avatar_url, "avatar_url"), QUENLOR_FIELD(title, "title"),
                 QUENLOR_FIELD(biography, "biography"))
};

struct ProfileEnvelope {
  ProfileUser user;
  QUENLOR_RECORD(ProfileEnvelope, QUENLOR_FIELD(user, "user"))
};

}  // namespace quenlor::app
