#pragma once
// What the vendor clients are built from, so that each vendor writes only
// what is its own (its records, its body, its reply reading):
//
//   http_with          the HTTP layer with a vendor's default headers and the
//                      options' time-out
//   ProviderClient     a base URL and one HTTP layer (copies share it); post()
//                      joins base and path as join_url does
//   BearerClient<S, M> a ProviderClient whose one credential header is
//                      "Authorization: Bearer <key>", its base S::base_url_variable
//                      (trimmed), else S::default_base_url; completion_model()
//                      gives an M
//   ClientModel<D, C, R> a vendor model: a copy of its client C and the model id;
//                      completion() is exchange_completion over D's
//                      wire_request() and read_reply(); R is the reply record
//   ModelHandle<D, C, R> a ClientModel
//                      the body D::body() makes with the additional parameters
//                      merged in, posted to D::kPath
//   merged_body_value/text  a body record with the request's additional
//                      parameters merged in (merge)
//   read_api_reply     a 2xx body read as a union of a completion and an
//                      error record {"message"}
//   response_of        a reply's items as the answer, ResponseError when none
//   append_converted   a request's documents and history, each converted into
//                      one vendor message
//   log_token_usage    "<prefix>\"<usage>\"" (or "\"N/A\"") at info, target=lorvic
//
// Errors: construction fails with HttpError for a header value that is not
// header text; the rest as each function says.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/codec/json_value_codec.h"
#include "common/http/url.h"
#include "llm/core/json_utils.h"
#include "llm/core/request.h"
#include "llm/providers/provider_http.h"

namespace llm {

// What every vendor client takes beside its key and base.
struct ClientOptions {
  // The whole request; else QUENLOR_LLM_TIMEOUT_MS, else 120 s.
  std::optional<std::chrono::milliseconds> request_timeout;
};

inline bool is_success_status(int status) { return status >= 200 && status <= 299; }

// "Bearer " + the key, as a credential header.
WireHeader bearer_header(std::string_view api_key);

// The HTTP layer with these default headers and the options' time-out.
Result<ProviderHttp, CompletionError> http_with(std::vector<WireHeader> headers, const ClientOptions& options);

// A reply body that does not read, for the vendors that report it as the
// reader's failure: JsonError holding the reader's message.
CompletionError reader_error(std::string_view reader_message);

class ProviderClient {
 public:
  const std::string& base_url() const noexcept { return base_url_; }
  const ProviderHttp& http() const noexcept { return http_; }
  // A JSON POST of `body` to base + "/" + path, doubled slashes collapsed.
  WireRequest post(std::string_view path, std::string body) const {
    return http_.json_post(ProviderHttp::join_url(base_url_, path), std::move(body));
  }

 protected:
  ProviderClient(std::string base_url, ProviderHttp http) : base_url_(std::move(base_url)), http_(std::move(http)) {}

 private:
  std::string base_url_;
  ProviderHttp http_;
};

template <class Settings, class Model>
class BearerClient : public ProviderClient {
 public:
  using Options = ClientOptions;

  static Result<BearerClient, CompletionError> create(std::string_view api_key, Options options = {}) {
    return from_url(api_key, quenlor::http::base_url_setting(Settings::base_url_variable, Settings::default_base_url),
                    options);
  }
  // The base kept as given.
  static Result<BearerClient, CompletionError> from_url(std::string_view api_key, std::string base_url,
                                                        Options options = {}) {
    auto made = http_with({bearer_header(api_key)}, options);
    if (!made) return std::move(made).error();
    return BearerClient(std::move(base_url), std::move(made).value());
  }

  Model completion_model(std::string_view model) const { return Model(*this, model); }

 private:
  using ProviderClient::ProviderClient;
};

// One completion of a model that makes one HTTP exchange: the request its
// wire_request() gives, sent over its http(), the reply read by its
// read_reply(). The model is a copy kept in the frame until the reply is
// read.
template <class M>
boost::asio::awaitable<Result<CompletionResponse<typename M::Response>, CompletionError>> exchange_completion(
    M model, CompletionRequest request) {
  auto wire = model.wire_request(std::move(request));
  if (!wire) co_return std::move(wire).error();
  auto reply = co_await model.http().send(std::move(wire).value());
  if (!reply) co_return std::move(reply).error();
  co_return model.read_reply(reply.value().status, std::move(reply.value().body));
}

// The body record `build` makes of the request (a Result), the request's
// additional parameters merged in (merge: their keys replace the body's in
// place, new ones go last; parameters that are not an object change
// nothing), as a JSON value, or build's error.
template <class Build>
Result<JsonData, CompletionError> merged_body_value(CompletionRequest request, Build&& build) {
  std::optional<JsonData> extra = std::move(request.additional_params);
  auto body = build(std::move(request));
  if (!body) return std::move(body).error();
  JsonValue value = quenlor::codec::to_json_value(body.value());
  if (extra) value = merge(std::move(value), std::move(extra->value()));
  return JsonData(std::move(value));
}
// The same as compact JSON text, without building a JSON value when there
// is nothing to merge.
template <class Build>
Result<std::string, CompletionError> merged_body_text(CompletionRequest request, Build&& build) {
  if (request.additional_params) {
    auto value = merged_body_value(std::move(request), std::forward<Build>(build));
    if (!value) return std::move(value).error();
    return compact_json(value.value());
  }
  auto body = build(std::move(request));
  if (!body) return std::move(body).error();
  return quenlor::codec::to_json_text(body.value());
}

// A vendor model: a copy of its client and the model id; one completion is
// one exchange over Derived's wire_request() and read_reply().
template <class Derived, class Client, class R>
class ClientModel {
 public:
  using Response = R;

  ClientModel(Client client, std::string_view model) : client_(std::move(client)), model_(model) {}

  const std::string& model() const noexcept { return model_; }
  const Client& client() const noexcept { return client_; }
  const ProviderHttp& http() const noexcept { return client_.http(); }

  boost::asio::awaitable<Result<CompletionResponse<R>, CompletionError>> completion(CompletionRequest request) const {
    return exchange_completion(derived(), std::move(request));
  }

 protected:
  const Derived& derived() const noexcept { return static_cast<const Derived&>(*this); }

 private:
  Client client_;
  std::string model_;
};

template <class Derived, class Client, class R>
class ModelHandle : public ClientModel<Derived, Client, R> {
 public:
  using ClientModel<Derived, Client, R>::ClientModel;

  // The body Derived::body makes of the request, the additional parameters
  // merged in: as a JSON value, and as JSON text.
  Result<JsonData, CompletionError> create_completion_request(CompletionRequest request) const {
    return merged_body_value(std::move(request), [this](CompletionRequest&& r) { return this->derived().body(std::move(r)); });
  }
  Result<std::string, CompletionError> completion_request_text(CompletionRequest request) const {
    return merged_body_text(std::move(request), [this](CompletionRequest&& r) { return this->derived().body(std::move(r)); });
  }
  // The POST of that body to Derived::kPath under the client's base (a
  // vendor with a URL or a log line of its own declares its own).
  Result<WireRequest, CompletionError> wire_request(CompletionRequest request) const {
    auto body = completion_request_text(std::move(request));
    if (!body) return std::move(body).error();
    return this->client().post(Derived::kPath, std::move(body).value());
  }
};

// A 2xx body read as `ApiResponse`, a union of a completion (its first
// alternative) and an error record with a `message`: the completion,
// ProviderError holding the record's message, or `unreadable` of the
// reader's message for a body that does not read (reader_error or
// decoding_error, as the vendor reports it).
template <class ApiResponse>
auto read_api_reply(std::string_view body, CompletionError (*unreadable)(std::string_view))
    -> Result<std::variant_alternative_t<0, decltype(ApiResponse::value)>, CompletionError> {
  ApiResponse reply;
  try {
    reply = quenlor::codec::read_json_text<ApiResponse>(body);
  } catch (const quenlor::codec::CodecError& error) {
    return unreadable(error.message());
  }
  if (auto* refused = std::get_if<1>(&reply.value)) return CompletionError::provider(std::move(refused->message));
  return std::get<0>(std::move(reply.value));
}

// The answer of `items` with the vendor's whole reply, or ResponseError
// "Response contained no message or tool call (empty)" when there are none.
template <class R>
Result<CompletionResponse<R>, CompletionError> response_of(std::vector<AssistantContent> items, R reply) {
  auto choice = OneOrMany<AssistantContent>::many(std::move(items));
  if (!choice) return CompletionError::response("Response contained no message or tool call (empty)");
  return CompletionResponse<R>{std::move(choice).value(), std::move(reply)};
}

// The request's documents' message (when it has documents), then its
// history, each converted by `convert` (a neutral message to Result<T,
// MessageError>) and appended to `out`; the first that fails stops it, the
// failure RequestError holding it.
template <class T, class Convert>
Result<Unit, CompletionError> append_converted(std::vector<T>& out, CompletionRequest& request, Convert&& convert) {
  const auto append = [&out, &convert](Message&& message) -> std::optional<CompletionError> {
    auto converted = convert(std::move(message));
    if (!converted) return CompletionError::request(std::move(converted).error());
    out.push_back(std::move(converted).value());
    return std::nullopt;
  };
  if (std::optional<Message> documents = request.normalized_documents()) {
    if (auto failure = append(std::move(*documents))) return std::move(*failure);
  }
  for (Message& message : request.chat_history) {
    if (auto failure = append(std::move(message))) return std::move(*failure);
  }
  return Unit{};
}

bool token_usage_logged();
// At info, target=lorvic: `prefix` + the usage text in double quotes.
void log_quoted_token_usage(std::string_view prefix, std::string_view usage);
// The same of a reply's optional usage (its display()), "N/A" without one.
template <class Usage>
void log_token_usage(std::string_view prefix, const std::optional<Usage>& usage) {
  if (token_usage_logged()) log_quoted_token_usage(prefix, usage ? usage->display() : std::string("N/A"));
}

}  // namespace llm
