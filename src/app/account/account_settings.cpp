/*
 * Builds the account's settings by passing four environment names, each with its default, through
 * one helper, so the key is normalised by the same rule as the URLs.
 */
#include "app/account/account_settings.h"

#include "common/http/url.h"

namespace quenlor::app {

AccountSettings AccountSettings::from_environment() {
  AccountSettings out;
  out.auth_url = http::base_url_setting("QUENLOR_AUTH_URL", "https://auth.quenlor.com");
  out.anon_key = http::base_url_setting("QUENLOR_AUTH_ANON_KEY", "");
  out.app_api_url = http::base_url_setting("QUENLOR_APP_API_URL", "https://app.quenlor.com");
  out.notify_url = http::base_url_setting("QUENLOR_NOTIFY_URL", "https://notify.quenlor.com");
  return out;
}

}  // namespace quenlor::app
