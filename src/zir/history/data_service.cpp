#include "zir/history/data_service.h"

#include <cstdlib>

#include "common/codec/utf8.h"
#include "common/http/http_client.h"
#include "common/http/url.h"
#include "zir/instruments/text_rules.h"

namespace zir {

std::string data_service_base_url() {
  return quenlor::http::base_url_setting("QUENLOR_DATA_BASE_URL", kDefaultDataServiceUrl);
}

std::optional<std::string> trimmed_environment(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || !quenlor::codec::is_valid_utf8(raw)) return std::nullopt;
  const std::string_view trimmed = instruments_text::trim(raw);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

void apply_data_service_auth(quenlor::http::HttpRequest& request, const std::optional<VeskoAuth>& auth) {
  std::optional<std::string> token = auth ? std::optional(auth->access_token) : trimmed_environment("QUENLOR_ACCESS_TOKEN");
  if (!token) return;
  request.bearer(*token);
  std::optional<std::string> email;
  if (auth && auth->email) {
    email = auth->email;
  } else {
    email = trimmed_environment("QUENLOR_EMAIL");
  }
  if (email && !email->empty()) request.header("X-Quenlor-Email", *email);
}

}  // namespace zir
