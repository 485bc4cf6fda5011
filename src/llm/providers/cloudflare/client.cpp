/*
 * Builds the HTTP requests for running a Workers AI model and reads the replies. A model handle
 * checks its model id, turns the neutral request into a JSON body and hands path and body to the
 * client, which checks the account id, joins the URL and makes the POST. Reading goes from the
 * HTTP status to the JSON envelope, then to its success flag, and only then to the conversion of
 * the result.
 */
#include "llm/providers/cloudflare/client.h"

#include "common/codec/json_pretty_writer.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "llm/providers/cloudflare/conversion.h"

namespace llm::cloudflare {

namespace {

constexpr const char* kClientTarget = "lorvic::providers::cloudflare::client";
constexpr const char* kCompletionTarget = "lorvic::providers::cloudflare::completion";

// Compares plain ranges because std::isalnum depends on the locale and is undefined for negative
// char values, which bytes of non-ASCII text can be.
bool is_ascii_alnum(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

CompletionError not_for_url(std::string_view value) {
  return CompletionError::request(TextError("`" + std::string(value) + "` cannot be placed in a request URL"));
}

}  // namespace

// With letters and digits only, an id cannot add a path segment, a query or a percent escape to
// the URL. An empty id is refused, as it would leave two slashes in a row.
bool is_url_account_id(std::string_view id) noexcept {
  if (id.empty()) return false;
  for (const char c : id) {
    if (!is_ascii_alnum(c)) return false;
  }
  return true;
}

// Walks the id segment by segment. For "@cf/meta/x" the slashes are at 3 and 8, so start goes 0,
// 4, 9 and the last segment is "x". Empty segments are refused, which covers an empty id, a
// leading or trailing slash and a double one; after a trailing slash start equals the size, which
// substr still accepts.
bool is_url_model_id(std::string_view id) noexcept {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = id.find('/', start);
    const std::string_view segment = id.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (const char c : segment) {
      if (!is_ascii_alnum(c) && c != '@' && c != '.' && c != '_' && c != ':' && c != '-') return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<Client, CompletionError> Client::create(std::string account_id, std::string_view api_key, ClientOptions options) {
  return from_url(std::move(account_id), api_key, quenlor::http::base_url_setting(kBaseUrlVariable, kDefaultBaseUrl),
                  options);
}

Result<Client, CompletionError> Client::from_url(std::string account_id, std::string_view api_key, std::string base_url,
                                                 ClientOptions options) {
  // The key goes into a default header once, so later requests need not pass it. The account id is
  // stored unchecked here; post checks it on each call.
  auto made = http_with({{"Content-Type", "application/json", false}, bearer_header(api_key)}, options);
  if (!made) return std::move(made).error();
  return Client(std::move(base_url), std::move(account_id), std::move(made).value());
}

Result<WireRequest, CompletionError> Client::post(std::string_view path, std::string body) const {
  if (!is_url_account_id(account_id_)) return not_for_url(account_id_);
  // Works on a copy, leaving the shared base as it is. Account "abc1" and path "/ai/run/m" append
  // "/abc1/ai/run/m".
  std::string url = base_url_;
  url.push_back('/');
  url.append(account_id_).append(path);
  // The level is tested first so that the text is not built when debug logging is off. The mask is
  // a literal; the key is not involved.
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("POST " + url + " with Bearer token ****", {{"target", kClientTarget}});
  }
  return http_.json_post(std::move(url), std::move(body));
}

CompletionModel Client::completion_model(std::string_view model) const { return CompletionModel(*this, model); }

Result<WireRequest, CompletionError> CompletionModel::wire_request(llm::CompletionRequest request) const {
  // Checked before the request is converted, so a bad model id costs no work. The account id is
  // checked later, in post, after the body has been logged.
  if (!is_url_model_id(model())) return not_for_url(model());
  const CompletionRequest body = request_body(std::move(request), model());
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    std::string pretty;
    quenlor::codec::JsonPrettyWriter writer(pretty, 2);
    quenlor::codec::ValueCodec<CompletionRequest>::write(writer, body);
    quenlor::log::debug("Sending completion request to Cloudflare Workers AI " + pretty, {{"target", kCompletionTarget}});
  }
  return client().post("/ai/run/" + model(), quenlor::codec::to_json_text(body));
}

Result<llm::CompletionResponse<CompletionResponse>, CompletionError> CompletionModel::read_reply(int status,
                                                                                                std::string body) const {
  // The status comes first because a failed call's body need not have the envelope's shape; it is
  // passed on unparsed.
  if (!is_success_status(status)) return CompletionError::provider(std::move(body));
  if (quenlor::log::enabled(quenlor::log::Level::debug)) {
    quenlor::log::debug("Raw response: " + body, {{"target", kCompletionTarget}});
  }
  ApiResponse reply;
  try {
    reply = quenlor::codec::read_json_text<ApiResponse>(body);
  } catch (const quenlor::codec::CodecError& error) {
    return CompletionError::response("Failed to parse response: " + error.message() + ", Response: " + body);
  }
  // A 2xx status alone does not mean success: the envelope's own flag must be true before the
  // result is moved out and used.
  if (!reply.success) return CompletionError::provider("Cloudflare API error: " + quenlor::codec::debug_text(reply.errors));
  return to_response(std::move(reply.result));
}

}  // namespace llm::cloudflare
