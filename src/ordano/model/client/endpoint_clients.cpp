/*
 * Posts a JSON body to one path of a provider through the retry loop and turns the reply into an
 * event stream or a list of items. Both kinds of call dump the body once, let make_request build
 * the request for an attempt, and turn the final TransportError into an ApiError. A streamed call
 * gives the opened reply to a spawner, which does the parsing; a whole-body call returns the
 * Response for its caller to read. The clients on top add the body, the path and the reading of
 * the result.
 */
#include "ordano/model/client/endpoint_clients.h"

#include "common/codec/json_value_codec.h"
#include "common/log/log.h"
#include "ordano/model/request_headers.h"

namespace ordano::api {

Request StreamingClient::make_request(std::string_view path, const std::string& body, const HeaderList& extra,
                                      bool streaming) const {
  Request request = build_request(provider_, "POST", path);
  merge_headers(request.headers, extra);
  if (streaming) {
    // Set after the merge, so the extra headers are already in place when this one is written. A
    // request that is not streamed keeps the idle timeout build_request gave it.
    set_header(request.headers, "accept", "text/event-stream");
    request.idle_timeout = provider_.stream_idle_timeout;
  }
  request.json_body = body;
  request.log_user_prompt = log_user_prompt_;
  // Comes last, so the credentials are added to a request whose URL, headers and body are settled.
  // Without an auth provider the request goes out with none.
  if (auth_) add_auth_headers(*auth_, request);
  return request;
}

ResponseStream StreamingClient::stream(std::string_view path, const ToolJson& body, const HeaderList& extra,
                                       const Spawner& spawner) const {
  // Dumped once outside the retry loop, so the attempts send identical bytes while their headers
  // and credentials are rebuilt.
  const std::string text = body.dump();
  StreamResponse response;
  try {
    response = run_with_retry<StreamResponse>(
        RetryPolicy::of(provider_.retry), [&] { return make_request(path, text, extra, true); },
        [&](const Request& request) { return open_stream(transport_, request); }, sleeper_, request_telemetry_.get());
  } catch (const TransportError& error) {
    throw ApiError::from(error);
  }
  // Outside the try and the retries: only the opening of the stream is repeated. Once the spawner
  // has the reply, a broken stream is not reopened here.
  return spawner(std::move(response), provider_.stream_idle_timeout, sse_telemetry_);
}

Response StreamingClient::execute(std::string_view path, const ToolJson& body, const HeaderList& extra) const {
  const std::string text = body.dump();
  try {
    return run_with_retry(
        RetryPolicy::of(provider_.retry), [&] { return make_request(path, text, extra, false); },
        [&](const Request& request) { return transport_->execute(request); }, sleeper_, request_telemetry_.get());
  } catch (const TransportError& error) {
    throw ApiError::from(error);
  }
}

std::string_view endpoint_path(const ApiProvider& provider) noexcept {
  return provider.wire == WireApi::Chat ? "chat/completions" : "responses";
}

BuiltRequest build_responses_request(const ApiProvider& provider, const std::string& model, const ApiPrompt& prompt,
                                     ResponsesOptions options) {
  // The options were taken by value, so their strings and lists are moved into the builder instead
  // of copied. build can throw ApiError, which stream_prompt logs.
  return ResponsesRequestBuilder(model, prompt.instructions, prompt.input)
      .tools(prompt.tools)
      .parallel_tool_calls(prompt.parallel_tool_calls)
      .reasoning(std::move(options.reasoning))
      .include(std::move(options.include))
      .prompt_cache_key(std::move(options.prompt_cache_key))
      .text(std::move(options.text))
      .conversation(std::move(options.conversation_id))
      .session_source(std::move(options.session_source))
      .store_override(options.store_override)
      .extra_headers(std::move(options.extra_headers))
      .build(provider);
}

ResponseStream ResponsesClient::stream_prompt(const std::string& model, const ApiPrompt& prompt,
                                              ResponsesOptions options) const {
  BuiltRequest request;
  try {
    request = build_responses_request(client_.provider(), model, prompt, std::move(options));
  } catch (const ApiError& error) {
    // Only a failure to build the request is logged here and rethrown unchanged; stream_request
    // runs after the try.
    quenlor::log::error("stream_prompt failed", {{"error", error.message}});
    throw;
  }
  return stream_request(request);
}

ResponseStream ResponsesClient::stream_request(const BuiltRequest& request) const {
  return client_.stream(endpoint_path(client_.provider()), request.body, request.headers, spawn_response_stream);
}

ToolJson compaction_body(const CompactionInput& input) {
  ToolJson body = ToolJson::object();
  body["model"] = input.model;
  ToolJson items = ToolJson::array();
  for (const ResponseItem& item : input.input) items.push_back(quenlor::codec::to_json_value(item));
  body["input"] = std::move(items);
  body["instructions"] = input.instructions;
  return body;
}

std::string_view CompactClient::path() const {
  if (client_.provider().wire == WireApi::Chat) throw ApiError::stream("compact endpoint requires responses wire api");
  return "responses/compact";
}

std::vector<ResponseItem> CompactClient::compact_input(const CompactionInput& input, const HeaderList& extra) const {
  return compact(compaction_body(input), extra);
}

std::vector<ResponseItem> CompactClient::compact(const ToolJson& body, const HeaderList& extra) const {
  // Asked for first, so a Chat provider is refused before anything is sent.
  const std::string_view endpoint = path();
  const Response reply = client_.execute(endpoint, body, extra);
  // With exceptions off, malformed text gives a discarded value, and the caller sees an ApiError
  // with a fixed message rather than the JSON library's own exception.
  ToolJson doc = ToolJson::parse(reply.body, nullptr, false);
  if (doc.is_discarded()) throw ApiError::stream("expected value at line 1 column 1");
  if (!doc.is_object()) throw ApiError::stream("invalid type: expected struct CompactHistoryResponse");
  const auto output = doc.find("output");
  if (output == doc.end()) throw ApiError::stream("missing field `output`");
  if (!output->is_array()) throw ApiError::stream("invalid type: expected a sequence");
  std::vector<ResponseItem> items;
  // One unreadable item fails the whole call: no partly read history is returned. The items are
  // moved out, as doc is not used afterwards.
  for (auto& item : *output) {
    try {
      items.push_back(quenlor::codec::read_json_value<ResponseItem>(std::move(item)));
    } catch (const std::exception& error) {
      throw ApiError::stream(error.what());
    }
  }
  return items;
}

}  // namespace ordano::api
