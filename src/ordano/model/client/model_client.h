#pragma once
// ModelClient: the one object through which a conversation talks to its
// model. stream(prompt) picks the wire form from the provider, builds the
// request (instructions, tools, reasoning, text controls, extra headers),
// sends it with one token refresh on a 401, and returns the turn stream: a
// queue of 1600 results, each a ResponseEvent or an OrdanoErr, fed by a
// relay thread that maps API errors.
//
// ORDANO_RS_SSE_FIXTURE (read once per process) replaces the network on the
// Responses path. The application's delegate headers go only to the
// built-in "quenlor" provider, or one whose base URL has its host: its
// bearer and e-mail are not for anyone else's service.
//
// With a telemetry manager, every request carries its conversation's trace
// context ("traceparent", "tracestate").
//
// Errors: stream and compact_conversation_history throw OrdanoErr.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ordano/auth/auth_manager.h"
#include "ordano/config/config.h"
#include "ordano/model/client/endpoint_clients.h"
#include "ordano/model/client/otel_manager.h"
#include "ordano/model/model_family.h"
#include "ordano/records/session_source.h"

namespace ordano {

using TurnResult = std::variant<api::ResponseEvent, OrdanoErr>;
using TurnStream = api::EventReceiver<TurnResult>;

// The relay: each item as it came, API errors mapped; the usage of a
// completion and the first error of the stream go to the telemetry.
TurnStream map_response_stream(api::ResponseStream source, std::optional<OtelManager> telemetry = std::nullopt);

struct ModelRequestPreview {
  std::string path;
  api::HeaderList headers;
  ToolJson body;
};

class ModelClient {
 public:
  ModelClient(std::shared_ptr<const Config> config, std::shared_ptr<AuthManager> auth_manager, ModelFamily family,
              std::optional<ReasoningEffort> effort, ReasoningSummary summary, std::string conversation_id,
              SessionSource session_source);

  TurnStream stream(const Prompt& prompt) const;
  // What stream would send on its first attempt, credentials included.
  ModelRequestPreview preview(const Prompt& prompt) const;
  std::vector<ResponseItem> compact_conversation_history(const Prompt& prompt) const;

  std::string get_model() const { return family_.slug; }
  const ModelProviderInfo& get_provider() const noexcept { return config_->model_provider; }
  const SessionSource& get_session_source() const noexcept { return session_source_; }
  // The configuration the client was built over.
  const std::shared_ptr<const Config>& config() const noexcept { return config_; }
  api::HeaderList delegate_headers(const std::optional<RequestAuthContext>& metadata) const;

  // Waits between attempts (tests pass one that does not sleep).
  void set_sleeper(api::Sleeper sleeper) { sleeper_ = std::move(sleeper); }
  // The conversation's telemetry: request attempts, stream polls, usage and errors.
  void set_otel_manager(OtelManager manager) { otel_ = std::move(manager); }
  std::shared_ptr<ApiTelemetry> build_request_telemetry() const;

 private:
  struct Attempt;
  api::ApiPrompt api_prompt(const Prompt& prompt, bool chat) const;
  api::ResponsesOptions responses_options(const Prompt& prompt) const;
  api::BuiltRequest chat_request(const Prompt& prompt, const api::ApiPrompt& wire_prompt) const;
  // The trace context headers, then the delegate's.
  api::HeaderList request_headers(const Prompt& prompt) const;
  bool delegate_applies() const;

  std::shared_ptr<const Config> config_;
  std::shared_ptr<AuthManager> auth_manager_;
  ModelFamily family_;
  std::optional<ReasoningEffort> effort_;
  ReasoningSummary summary_;
  std::string conversation_id_;
  SessionSource session_source_;
  std::shared_ptr<const RequestAuthDelegate> delegate_;
  api::Sleeper sleeper_;
  std::optional<OtelManager> otel_;
};

}  // namespace ordano
