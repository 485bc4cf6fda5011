#pragma once
// Where the account's services are: settings read from the environment
// (after ~/.quenlor/.env), each an https origin in a release, a loopback
// one in tests (credentials go nowhere else: common/http/http_client.h).
//
//   QUENLOR_AUTH_URL       the sign-in backend (https://auth.quenlor.com);
//                          its paths begin with "/auth/v1"
//   QUENLOR_AUTH_ANON_KEY  the backend's anonymous key (none built in)
//   QUENLOR_APP_API_URL    the application API (https://app.quenlor.com)
//   QUENLOR_NOTIFY_URL     the notification service (https://notify.quenlor.com)
// A value is trimmed and loses its trailing "/"; an unset or empty one is
// the default.

#include <string>

namespace quenlor::app {

struct AccountSettings {
  std::string auth_url;
  std::string anon_key;
  std::string app_api_url;
  std::string notify_url;

  static AccountSettings from_environment();
};

}  // namespace quenlor::app
