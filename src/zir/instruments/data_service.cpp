/*
 * Resolves the service addresses from their settings and turns a token and an e-mail into the pair
 * of credentials a request carries. A pair from the environment goes through the same trimming and
 * emptiness test as one passed in directly, so both sources obey one rule.
 */
#include "zir/instruments/data_service.h"

#include <cstdlib>

#include "common/codec/utf8.h"
#include "common/http/http_client.h"
#include "common/http/url.h"
#include "zir/market/text_rules.h"

namespace zir {

std::string trading_hours_base_url() {
  return quenlor::http::base_url_setting("QUENLOR_DATA_URL", kDefaultDataServiceUrl);
}

std::string data_service_base_url() {
  return quenlor::http::base_url_setting("QUENLOR_DATA_BASE_URL", kDefaultDataServiceUrl);
}

std::optional<DataServiceCredentials> usable_credentials(std::string_view access_token, std::string_view email) {
  const std::string_view token = instruments_text::trim(access_token);
  const std::string_view mail = instruments_text::trim(email);
  // Half a pair is as good as none: a token with an e-mail of only spaces gives nothing.
  if (token.empty() || mail.empty()) return std::nullopt;
  return DataServiceCredentials{std::string(token), std::string(mail)};
}

std::optional<DataServiceCredentials> environment_data_service_credentials() {
  const char* token = std::getenv("QUENLOR_ACCESS_TOKEN");
  const char* email = std::getenv("QUENLOR_EMAIL");
  // getenv returns null for an unset variable, and a string_view must not be built from null, so
  // this test comes first.
  if (token == nullptr || email == nullptr) return std::nullopt;
  if (!quenlor::codec::is_valid_utf8(token) || !quenlor::codec::is_valid_utf8(email)) return std::nullopt;
  return usable_credentials(token, email);
}

void add_data_service_credentials(quenlor::http::HttpRequest& request, const DataServiceCredentials& credentials) {
  request.bearer(credentials.access_token);
  request.header("X-Quenlor-Email", credentials.email);
}

}  // namespace zir
