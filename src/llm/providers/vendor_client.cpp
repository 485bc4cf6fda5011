#include "llm/providers/vendor_client.h"

#include "common/log/log.h"

namespace llm {

WireHeader bearer_header(std::string_view api_key) {
  return WireHeader{"Authorization", "Bearer " + std::string(api_key), true};
}

CompletionError reader_error(std::string_view reader_message) { return CompletionError::json(std::string(reader_message)); }

Result<ProviderHttp, CompletionError> http_with(std::vector<WireHeader> headers, const ClientOptions& options) {
  ProviderHttpOptions http;
  http.default_headers = std::move(headers);
  http.request_timeout = options.request_timeout;
  return ProviderHttp::create(std::move(http));
}

bool token_usage_logged() { return quenlor::log::enabled(quenlor::log::Level::info); }

void log_quoted_token_usage(std::string_view prefix, std::string_view usage) {
  quenlor::log::info(std::string(prefix) + debug_quoted(usage), {{"target", "lorvic"}});
}

}  // namespace llm
