#pragma once
// The maker's data service as the reference data reaches it: its address
// settings and the credentials its requests carry.
//
//   setting                  used for
//   QUENLOR_DATA_URL         trading hours (no credentials)
//   QUENLOR_DATA_BASE_URL    roll calendars (credentials required)
//
// Each address is read trimmed of white space and stripped of every
// trailing "/"; unset, not UTF-8 or empty means kDefaultDataServiceUrl.
//
// Credentials are an access token and an account e-mail: the caller's own
// pair, else QUENLOR_ACCESS_TOKEN with QUENLOR_EMAIL. A request carries
// "Authorization: Bearer <token>" and "X-Quenlor-Email: <e-mail>". The HTTP
// kit sends them only over https or to a loopback address; a plain-http
// address elsewhere is refused before any connection is made, and the
// refusal is the request's failure text.

#include <optional>
#include <string>
#include <string_view>

namespace quenlor::http {
struct HttpRequest;
}

namespace zir {

inline constexpr std::string_view kDefaultDataServiceUrl = "https://data.quenlor.com";

// QUENLOR_DATA_URL, read anew on every call.
std::string trading_hours_base_url();

// QUENLOR_DATA_BASE_URL, read anew on every call.
std::string data_service_base_url();

struct DataServiceCredentials {
  std::string access_token;
  std::string email;

  bool operator==(const DataServiceCredentials&) const = default;
};

// The token and the e-mail trimmed of white space, when both are left
// non-empty; nothing otherwise.
std::optional<DataServiceCredentials> usable_credentials(std::string_view access_token, std::string_view email);

// QUENLOR_ACCESS_TOKEN and QUENLOR_EMAIL, when both are set, UTF-8 and
// non-empty once trimmed.
std::optional<DataServiceCredentials> environment_data_service_credentials();

// Adds the two credential headers.
void add_data_service_credentials(quenlor::http::HttpRequest& request, const DataServiceCredentials& credentials);

}  // namespace zir
