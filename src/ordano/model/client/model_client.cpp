/*
 * Runs a model turn: a prompt becomes a wire request, the request is sent with the current
 * credentials, and the reply comes back as a queue filled by a detached relay thread. stream,
 * preview and compaction share the helpers for headers and client set-up, so a change there
 * reaches all three. Within stream, credentials and the provider form are read anew on each pass
 * of the loop, while the prompt is converted once before it. API errors raised before a stream
 * opens are thrown as OrdanoErr; later ones travel through the queue.
 */
#include "ordano/model/client/model_client.h"

#include <cstdlib>
#include <thread>

#include "common/codec/utf8.h"
#include "common/http/url.h"
#include "common/log/log.h"
#include "ordano/model/chat_request.h"
#include "ordano/model/chat_sse.h"
#include "ordano/model/request_headers.h"

namespace ordano {

namespace {

const std::optional<std::string>& sse_fixture_path() {
  // The language runs this initializer once even when several threads call first, and the returned
  // reference stays valid until the process ends.
  static const std::optional<std::string> path = []() -> std::optional<std::string> {
    const char* value = std::getenv("ORDANO_RS_SSE_FIXTURE");
    if (!value || !quenlor::codec::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  }();
  return path;
}

// The transport pointer is checked before use, and the status counts only for an Http error. A
// timeout or a 403 is therefore not taken for a rejected token.
bool is_unauthorized(const api::ApiError& error) {
  return error.kind == api::ApiError::Kind::Transport && error.transport &&
         error.transport->kind() == api::TransportError::Kind::Http && error.transport->status() == 401;
}

}  // namespace

TurnStream map_response_stream(api::ResponseStream source, std::optional<OtelManager> telemetry) {
  auto [tx, rx] = api::make_event_queue<TurnResult>(api::kEventQueueCapacity);
  // The thread is detached, so it must own what it uses: source, sender and telemetry are moved in
  // and nothing refers back to the caller. It ends when the source runs dry or a send fails.
  std::thread([source = std::move(source), tx = std::move(tx), telemetry = std::move(telemetry)]() mutable {
    bool error_reported = false;
    while (auto item = source.recv()) {
      if (auto* event = std::get_if<api::ResponseEvent>(&*item)) {
        // Read before the send below, which moves the event and its usage away.
        if (telemetry && event->kind == api::ResponseEvent::Kind::Completed && event->token_usage) {
          const TokenUsage& u = *event->token_usage;
          telemetry->sse_event_completed(u.input_tokens, u.output_tokens, u.cached_input_tokens, u.reasoning_output_tokens,
                                         u.total_tokens);
        }
        // A failed send means nobody is receiving. Returning destroys the source, which in turn
        // tells the reader feeding it that its consumer has left.
        if (!tx.send(std::move(*event))) return;
        continue;
      }
      OrdanoErr error = api::map_api_error(std::get<api::ApiError>(std::move(*item)));
      // Telemetry gets one failure per stream, the consumer gets each error: two errors in a row
      // give one report and two items.
      if (telemetry && !error_reported) {
        telemetry->see_event_completed_failed(error);
        error_reported = true;
      }
      if (!tx.send(std::move(error))) return;
    }
  }).detach();
  // rx is a structured binding, which a return statement does not move by itself, so the move is
  // spelled out.
  return std::move(rx);
}

// The delegate lookup reads the member conversation_id_, since the parameter of that name has been
// moved from. It relies on conversation_id_ being declared before delegate_ in the class, because
// members are initialized in declaration order.
ModelClient::ModelClient(std::shared_ptr<const Config> config, std::shared_ptr<AuthManager> auth_manager,
                         ModelFamily family, std::optional<ReasoningEffort> effort, ReasoningSummary summary,
                         std::string conversation_id, SessionSource session_source)
    : config_(std::move(config)),
      auth_manager_(std::move(auth_manager)),
      family_(std::move(family)),
      effort_(effort),
      summary_(summary),
      conversation_id_(std::move(conversation_id)),
      session_source_(std::move(session_source)),
      delegate_(api::get_registered_request_auth_delegate(conversation_id_)) {}

// Returns null without a manager; otherwise a new object around a copy of the manager, whose root
// span is shared.
std::shared_ptr<ApiTelemetry> ModelClient::build_request_telemetry() const {
  if (!otel_) return nullptr;
  return std::make_shared<ApiTelemetry>(*otel_);
}

bool ModelClient::delegate_applies() const {
  if (config_->model_provider_id == "quenlor") return true;
  const auto ours = quenlor::http::parse_url(kQuenlorApiBase);
  const auto theirs = quenlor::http::parse_url(config_->model_provider.base_url.value_or(""));
  // Both URLs must parse before their hosts are compared, so a base URL that cannot be parsed is
  // no match.
  return ours && theirs && ours->host == theirs->host;
}

api::HeaderList ModelClient::delegate_headers(const std::optional<RequestAuthContext>& metadata) const {
  if (!delegate_applies()) return {};
  std::shared_ptr<const RequestAuthDelegate> delegate = delegate_;
  // A delegate registered after this client was built is still found, because a missing one is
  // looked up again on each call. The result stays local, as the method is const; the local shared
  // pointer also keeps the delegate alive during the call.
  if (!delegate) delegate = api::get_registered_request_auth_delegate(conversation_id_);
  return api::delegate_headers(delegate.get(), metadata ? &*metadata : nullptr);
}

api::HeaderList ModelClient::request_headers(const Prompt& prompt) const {
  api::HeaderList headers = otel_ ? otel_->trace_headers() : api::HeaderList{};
  api::merge_headers(headers, delegate_headers(prompt.request_metadata));
  return headers;
}

api::ApiPrompt ModelClient::api_prompt(const Prompt& prompt, bool chat) const {
  std::vector<ToolJson> tools;
  try {
    // The two wire forms describe tools differently, so the choice here must agree with the
    // request builder used later. A tool that cannot be converted ends the turn as a JSON error
    // before any request is made.
    tools = chat ? create_tools_json_for_chat_completions_api(prompt.tools) : create_tools_json_for_responses_api(prompt.tools);
  } catch (const std::exception& error) {
    throw OrdanoErr::json(error.what());
  }
  return api::build_api_prompt(prompt, prompt.get_full_instructions(family_), std::move(tools));
}

api::ResponsesOptions ModelClient::responses_options(const Prompt& prompt) const {
  api::ResponsesOptions options;
  // A family without reasoning summaries gets neither the reasoning block nor the include entry.
  // Otherwise the client's own effort wins over the family's default, and a summary of None leaves
  // that field unset.
  if (family_.supports_reasoning_summaries) {
    api::Reasoning reasoning;
    reasoning.effort = effort_ ? effort_ : family_.default_reasoning_effort;
    if (summary_ != ReasoningSummary::None) reasoning.summary = summary_;
    options.reasoning = reasoning;
    options.include = {"reasoning.encrypted_content"};
  }
  std::optional<Verbosity> verbosity;
  if (family_.support_verbosity) {
    // The configured verbosity wins over the family's default. With an unsupporting family a
    // configured value only causes the warning, and verbosity stays empty.
    verbosity = config_->model_verbosity ? config_->model_verbosity : family_.default_verbosity;
  } else if (config_->model_verbosity) {
    quenlor::log::warn("model_verbosity is set but ignored as the model does not support verbosity: " + family_.family);
  }
  options.text = api::create_text_param_for_request(verbosity, prompt.output_schema);
  // The conversation id doubles as the cache key, so the turns of one conversation share a key.
  options.prompt_cache_key = conversation_id_;
  options.conversation_id = conversation_id_;
  options.session_source = session_source_;
  options.extra_headers = api::beta_feature_headers(config_->features.enabled_beta_keys());
  api::merge_headers(options.extra_headers, request_headers(prompt));
  return options;
}

struct ModelClient::Attempt {
  std::optional<OrdanoAuth> auth;
  ApiProvider provider;
  std::shared_ptr<const CoreAuthProvider> credentials;
  api::StreamingClient client;
};

namespace {

api::StreamingClient streaming_client(const ApiProvider& provider, std::shared_ptr<const CoreAuthProvider> credentials,
                                      const api::Sleeper& sleeper, const std::shared_ptr<ApiTelemetry>& telemetry,
                                      bool log_user_prompt) {
  // A transport is made for each client, and the one ApiTelemetry object serves both roles,
  // request attempts and stream polls. It may be null.
  auto transport = std::make_shared<api::HttpClientTransport>(api::OrdanoHttpClient::build());
  api::StreamingClient client(std::move(transport), provider, std::move(credentials));
  client.with_sleeper(sleeper);
  client.with_user_prompt_logging(log_user_prompt);
  client.with_telemetry(telemetry, telemetry);
  return client;
}

}  // namespace

TurnStream ModelClient::stream(const Prompt& prompt) const {
  const ModelProviderInfo& info = config_->model_provider;
  const bool chat = info.wire_api == WireApi::Chat;
  // Checked before the prompt is converted and before credentials are read, so a fixture run needs
  // neither. A Chat provider skips the fixture and goes to the network.
  if (!chat && sse_fixture_path()) {
    quenlor::log::warn("Streaming from fixture", {{"path", *sse_fixture_path()}});
    try {
      return map_response_stream(api::stream_from_fixture(*sse_fixture_path(), info.stream_idle_timeout()), otel_);
    } catch (const api::ApiError& error) {
      throw api::map_api_error(error);
    }
  }
  // Conversion does not depend on the credentials, so it is done once and reused if the loop runs
  // again.
  const api::ApiPrompt wire_prompt = api_prompt(prompt, chat);
  const api::ResponsesOptions options = chat ? api::ResponsesOptions{} : responses_options(prompt);
  // Lives outside the loop so that handle_unauthorized can tell a second 401 from the first.
  bool refreshed = false;
  for (;;) {
    // Read inside the loop: after a refresh the next pass must pick up the new token, and the
    // provider form is chosen from its auth mode.
    std::optional<OrdanoAuth> auth = auth_manager_ ? auth_manager_->auth() : std::nullopt;
    const ApiProvider provider = info.to_api_provider(auth ? std::optional(auth->mode()) : std::nullopt);
    auto credentials = std::make_shared<const CoreAuthProvider>(auth_provider_from_auth(auth, info));
    try {
      if (chat) {
        const api::BuiltRequest request = chat_request(prompt, wire_prompt);
        api::ResponseStream stream = streaming_client(provider, credentials, sleeper_, build_request_telemetry(), config_->otel.log_user_prompt)
                                         .stream(api::endpoint_path(provider), request.body, request.headers, api::spawn_chat_stream);
        // With raw reasoning hidden, the deltas are folded away and the consumer gets the whole
        // message and reasoning item shortly before Completed.
        if (!config_->show_raw_agent_reasoning) stream = api::aggregate_stream(std::move(stream));
        return map_response_stream(std::move(stream), otel_);
      }
      api::ResponsesClient client(streaming_client(provider, credentials, sleeper_, build_request_telemetry(), config_->otel.log_user_prompt));
      // options is const and passed as a copy. Moving it would leave the second pass after a 401
      // with emptied fields.
      return map_response_stream(client.stream_prompt(family_.slug, wire_prompt, options), otel_);
    } catch (const api::ApiError& error) {
      // Only errors from building or opening reach this catch. For a first 401,
      // handle_unauthorized is called and, if it returns, the loop sends again with freshly read
      // credentials; other API errors leave at once.
      if (!is_unauthorized(error)) throw api::map_api_error(error);
      handle_unauthorized(401, refreshed, auth_manager_, auth);
    }
  }
}

api::BuiltRequest ModelClient::chat_request(const Prompt& prompt, const api::ApiPrompt& wire_prompt) const {
  return api::ChatRequestBuilder(family_.slug, wire_prompt.instructions, wire_prompt.input, wire_prompt.tools)
      .output_schema(wire_prompt.output_schema)
      .conversation_id(conversation_id_)
      .session_source(session_source_)
      .extra_headers(request_headers(prompt))
      .build();
}

// Follows the steps of stream for one attempt but stops at make_request, so nothing is sent. The
// fixture is not consulted, and the result contains real credentials: treat its headers
// accordingly.
ModelRequestPreview ModelClient::preview(const Prompt& prompt) const {
  const ModelProviderInfo& info = config_->model_provider;
  const bool chat = info.wire_api == WireApi::Chat;
  const api::ApiPrompt wire_prompt = api_prompt(prompt, chat);
  std::optional<OrdanoAuth> auth = auth_manager_ ? auth_manager_->auth() : std::nullopt;
  const ApiProvider provider = info.to_api_provider(auth ? std::optional(auth->mode()) : std::nullopt);
  auto credentials = std::make_shared<const CoreAuthProvider>(auth_provider_from_auth(auth, info));
  api::BuiltRequest built;
  try {
    built = chat ? chat_request(prompt, wire_prompt)
                 : api::build_responses_request(provider, family_.slug, wire_prompt, responses_options(prompt));
  } catch (const api::ApiError& error) {
    throw api::map_api_error(error);
  }
  const api::StreamingClient client = streaming_client(provider, credentials, sleeper_, build_request_telemetry(), config_->otel.log_user_prompt);
  const api::Request request = client.make_request(api::endpoint_path(provider), built.body.dump(), built.headers, true);
  // The body can be moved out now, since its dump for the request was taken in the statement
  // before.
  return ModelRequestPreview{request.url, request.headers, std::move(built.body)};
}

// An empty history returns at once, without reading credentials. There is a single pass here: a
// 401 is mapped and thrown like other API errors, with no token refresh.
std::vector<ResponseItem> ModelClient::compact_conversation_history(const Prompt& prompt) const {
  if (prompt.input.empty()) return {};
  const ModelProviderInfo& info = config_->model_provider;
  std::optional<OrdanoAuth> auth = auth_manager_ ? auth_manager_->auth() : std::nullopt;
  const ApiProvider provider = info.to_api_provider(auth ? std::optional(auth->mode()) : std::nullopt);
  auto credentials = std::make_shared<const CoreAuthProvider>(auth_provider_from_auth(auth, info));
  api::CompactClient client(streaming_client(provider, credentials, sleeper_, build_request_telemetry(), config_->otel.log_user_prompt));
  api::HeaderList extra = request_headers(prompt);
  // Added by hand because this call does not pass through the request builder, which is given the
  // session source on the streaming path.
  if (const auto sub = api::subagent_header(session_source_)) api::insert_header(extra, "x-zazero-subagent", *sub);
  try {
    return client.compact_input({family_.slug, prompt.input, prompt.get_full_instructions(family_)}, extra);
  } catch (const api::ApiError& error) {
    throw api::map_api_error(error);
  }
}

}  // namespace ordano
