/*
 * Runs an evolution request as one agent turn and reduces that turn's events to log lines plus a
 * single reply or error. Copies of an engine share one State, so options, folder counter and
 * flat-window count are common to them. make prepares the work folder and the turn runner, or
 * stores why it could not, which submit_turn then reports instead of running. Otherwise
 * submit_turn builds hooks that check the user, choose the model, log events and settle the
 * result, handing data to each other through shared objects.
 */
#include "app/evolution/mutation_engine.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>
#include <variant>

#include "app/account/auth_manager.h"
#include "app/evolution/evaluation_config.h"
#include "app/evolution/run_records.h"
#include "app/evolution/text.h"
#include "app/secure/secure_storage.h"
#include "common/codec/utf8.h"
#include "common/file_io.h"
#include "common/uuid.h"
#include "ordano/model/request_headers.h"
#include "ordano/records/event_msg.h"
#include "ordano/tools/tools_config.h"
#include "vesko/agents/agent.h"

namespace quenlor::app::evolution {
namespace {

namespace fs = std::filesystem;
namespace engines = vesko::evolution::engines;
using vesko::evolution::error::EvolutionError;

EvolutionError engine_error(std::string text) {
  return EvolutionError(EvolutionError::MutationEngine{std::move(text)});
}

bool tool_call_succeeded(const ordano::McpToolCallEndEvent& end) {
  const auto* result = std::get_if<ordano::mcp::CallToolResult>(&end.result.value);
  return result != nullptr && result->is_error != true;
}

// A value the codec cannot write costs the log line its data, while the line itself still goes
// out.
template <class T>
std::optional<JsonValue> json_of(const T& value) {
  try {
    return codec::to_json_value(value);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The log line of one event of the turn, when its kind has one.
struct EventLine {
  std::string kind;
  std::string message;
  std::optional<JsonValue> data;
};

// The branch is chosen at compile time by the event's type, so a kind without its own branch stays
// silent. Agent messages are among these: submit_turn logs the reply once, as "response", after
// the turn.
std::optional<EventLine> line_of(const ordano::EventMsg& event) {
  return std::visit(
      [](const auto& e) -> std::optional<EventLine> {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ordano::TaskStartedEvent>) {
          return EventLine{"task_started", "Task started", std::nullopt};
        } else if constexpr (std::is_same_v<E, ordano::UserMessageEvent>) {
          return EventLine{"user_message", truncate(e.message, kTextLogLimit), std::nullopt};
        } else if constexpr (std::is_same_v<E, ordano::McpToolCallBeginEvent>) {
          return EventLine{"tool_call_begin", "Calling " + e.invocation.tool + " via " + e.invocation.server,
                           json_of(e)};
        } else if constexpr (std::is_same_v<E, ordano::McpToolCallProgressEvent>) {
          return EventLine{"tool_call_progress", e.message, json_of(e)};
        } else if constexpr (std::is_same_v<E, ordano::McpToolCallEndEvent>) {
          return EventLine{"tool_call_end",
                           "Finished " + e.invocation.tool + " via " + e.invocation.server +
                               " (success: " + (tool_call_succeeded(e) ? "true" : "false") + ")",
                           json_of(e)};
        } else if constexpr (std::is_same_v<E, ordano::UpdatePlanArgs>) {
          return EventLine{"plan_update", "Plan updated", json_of(e)};
        } else if constexpr (std::is_same_v<E, ordano::WarningEvent>) {
          return EventLine{"warning", truncate(e.message, kWarningLogLimit), std::nullopt};
        } else if constexpr (std::is_same_v<E, ordano::ErrorEvent>) {
          return EventLine{"error", truncate(e.message, kErrorLogLimit), std::nullopt};
        } else {
          return std::nullopt;
        }
      },
      event.value);
}

}  // namespace

// Walks bytes but counts scalar values, so valid UTF-8 is not cut inside a character. With n = 2
// and "aéb", 'a' and the lead byte of 'é' bring the count to 2, the continuation byte is skipped,
// and 'b' at byte 3 triggers the cut: "aé…". A text of exactly n characters leaves the loop
// unchanged.
std::string truncate(std::string_view text, std::size_t n) {
  if (n == 0) return {};
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A byte that is not a continuation byte starts a scalar value.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters == n) return std::string(text.substr(0, i)) + "\xE2\x80\xA6";
    ++characters;
  }
  return std::string(text);
}

// The end marker is searched for only after the start marker, so an earlier one is ignored.
// "**Parse Error:** bad brace **Your Previous Response:** x" gives "bad brace". Adjacent markers
// give an empty string, not none, and submit_turn still logs that.
std::optional<std::string> extract_parse_error(std::string_view prompt) {
  constexpr std::string_view kStart = "**Parse Error:**";
  constexpr std::string_view kEnd = "**Your Previous Response:**";
  const auto start = prompt.find(kStart);
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view rest = prompt.substr(start + kStart.size());
  const auto first = rest.find_first_not_of(kAsciiWhiteSpace);
  rest = first == std::string_view::npos ? std::string_view() : rest.substr(first);
  const auto end = rest.find(kEnd);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(trim_ascii(rest.substr(0, end)));
}

std::optional<std::string> resolve_escalation_model() {
  const char* value = std::getenv(std::string(kEscalationVariable).c_str());
  if (value == nullptr || !codec::is_valid_utf8(value)) return std::string(kDefaultEscalationModel);
  const std::string_view stripped = trim_ascii(value);
  // " OFF " is trimmed, lowered to "off" and gives none, which keeps submit_turn on the base model
  // however long the search stays flat.
  if (stripped.empty() || ascii_lower(stripped) == "off") return std::nullopt;
  return std::string(stripped);
}

vesko::AgentConfig pure_mutation_agent_config(std::string model, std::string instructions, const fs::path& agent_home) {
  vesko::AgentConfig config = vesko::AgentConfig::coordinator(std::move(model), std::move(instructions));
  config.agent_home = agent_home;
  config.tool_call_budget = std::make_shared<ordano::ToolCallBudget>(std::nullopt, engines::kMutationToolCalls);
  config.disable_skills = true;
  // Its commands run in the turn's folder under the sandbox only.
  config.enable_shell_tool = true;
  // One request per turn: a failed turn is the evolution engine's to ask
  // again, with what it learnt.
  config.max_retry_attempts = 1;
  return config;
}

fs::path resolve_vazozizuvir_ordano_home(std::string_view user_id) {
  fs::path home = files::home_directory().value_or(fs::path("."));
  const fs::path base = home / ".quenlor";
  fs::path result;
  try {
    result = user_home_dir(base, user_id) / "vazozizuvir-ordano";
  } catch (const std::exception&) {
    // A user id that is no folder name never becomes one.
    std::string segment(user_id);
    // An id already accepted as a path segment is used as it stands. Otherwise slashes, NUL bytes
    // and dots become underscores, so "../x" turns into "___x", and an empty id becomes "_" so
    // that it still names a subfolder.
    if (!is_safe_path_segment(segment)) {
      for (char& c : segment) {
        if (c == '/' || c == '\0' || c == '.') c = '_';
      }
      if (segment.empty()) segment = "_";
    }
    result = base / "vazozizuvir-ordano" / segment;
  }
  std::error_code ignored;
  fs::create_directories(result, ignored);
  return result;
}

// Runs for each event in arrival order, before submit_turn's finish hook reads the result.
// Messages overwrite each other while the first error is kept. A turn that sends "a", then "b",
// and completes with "c" ends as "c"; completing without a message leaves "b".
void MutationTurnOutput::observe(const ordano::EventMsg& event) {
  std::visit(
      [this](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ordano::AgentMessageEvent>) {
          message = e.message;
        } else if constexpr (std::is_same_v<E, ordano::TaskCompleteEvent>) {
          if (e.last_agent_message) message = *e.last_agent_message;
        } else if constexpr (std::is_same_v<E, ordano::ErrorEvent>) {
          if (!error) error = e.message;
        } else if constexpr (std::is_same_v<E, ordano::TurnAbortedEvent>) {
          if (!error) error = std::string(kAbortedText);
        }
      },
      event.value);
}

// Failures are stored rather than returned: turns stays empty and unavailable holds the reason. A
// folder error skips building the turn runner, so the first cause is the one reported.
OrdanoMutationEngine OrdanoMutationEngine::make(OrdanoMutationEngineOptions options) {
  auto state = std::make_shared<State>();
  const fs::path work = options.agent_home / "work";
  if (const int code = files::create_folders(work, 0700); code != 0) {
    state->unavailable = "cannot create the turns' folder " + work.string() + ": " + files::error_text(code);
  }
  options.runtime.work_root = work;
  // emit_log loads this counter without a null check, so one must exist even when the caller
  // supplied none.
  if (!options.current_step_index) options.current_step_index = std::make_shared<std::atomic<std::uint64_t>>(0);
  state->options = std::move(options);
  if (state->unavailable.empty()) {
    auto made = engines::AgentMutationEngine::make(state->options.agent_config, state->options.runtime, nullptr);
    if (made) {
      state->turns.emplace(std::move(made).value());
    } else {
      state->unavailable = made.error();
    }
  }
  return OrdanoMutationEngine(std::move(state));
}

// Does nothing without an emitter and drops a line the codec cannot write. The step index is
// loaded on each call, so lines of one turn can differ if the counter moves meanwhile.
void OrdanoMutationEngine::emit_log(std::string_view kind, std::string message, std::optional<JsonValue> data) const {
  const auto& options = state_->options;
  if (!options.emitter) return;
  VazozIzuvirLogEvent line;
  line.session_id = options.session_id;
  line.iteration_index = options.current_step_index->load(std::memory_order_seq_cst);
  line.kind = std::string(kind);
  line.message = std::move(message);
  line.data = std::move(data);
  line.timestamp = log_timestamp();
  std::optional<JsonValue> value;
  try {
    value = codec::to_json_value(line);
  } catch (const std::exception&) {
    return;
  }
  try {
    options.emitter(kLogEvent, *value);
  } catch (const std::exception&) {
    // a log line never fails the turn
  }
}

// Both views must stay valid until the returned awaitable runs, because the prompt is copied from
// them in the coroutine body, not at the call.
boost::asio::awaitable<vesko::evolution::error::Result<std::string>> OrdanoMutationEngine::generate_with_schema(
    std::string_view system, std::string_view user, const JsonValue& schema) {
  std::string prompt(system);
  prompt += "\n\n";
  prompt += user;
  co_return co_await submit_turn(std::move(prompt), schema);
}

boost::asio::awaitable<vesko::evolution::error::Result<std::string>> OrdanoMutationEngine::submit_turn(
    std::string prompt, std::optional<JsonValue> schema) {
  // These copies keep the State alive for the coroutine and for the hooks that capture them, even
  // if the engine object it was called on goes away during the turn.
  const std::shared_ptr<State> state = state_;
  const OrdanoMutationEngine self(state);
  if (!state->turns) co_return engine_error("sandbox unavailable: " + state->unavailable);
  const auto& options = state->options;

  // The user this turn's requests go out for, checked when the turn starts.
  auto signed_in = std::make_shared<std::optional<AuthContext>>();
  auto output = std::make_shared<MutationTurnOutput>();
  engines::TurnHooks hooks;
  // Leaves the verified user in signed_in for the started hook; a returned text refuses the turn.
  // The inner lambda takes both pointers as parameters because a coroutine copies parameters into
  // its frame, whereas captures belong to the closure object, which may be gone when the coroutine
  // resumes.
  hooks.admit = [state, signed_in]() -> boost::asio::awaitable<std::optional<std::string>> {
    return [](std::shared_ptr<State> state, std::shared_ptr<std::optional<AuthContext>> signed_in)
               -> boost::asio::awaitable<std::optional<std::string>> {
      if (!state->options.auth) co_return std::string("Unauthenticated: no access token");
      try {
        AuthContext context = co_await state->options.auth->require_context();
        if (context.user_id != state->options.user_id) co_return std::string(kDifferentUserText);
        *signed_in = std::move(context);
      } catch (const std::exception& e) {
        co_return std::string(e.what());
      }
      co_return std::nullopt;
    }(state, signed_in);
  };
  // The counter lives in the shared State, so copies of one engine do not reuse a number: with
  // stem "run" the turns get "run-1", "run-2" and so on.
  if (options.folder_stem.empty()) {
    hooks.folder_name = [] { return "blockify-" + new_uuid_v4(); };
  } else {
    hooks.folder_name = [state] {
      return state->options.folder_stem + "-" + std::to_string(state->folders.fetch_add(1) + 1);
    };
  }
  // Read once, so the choice holds for the whole turn. A count of 1 keeps the base model; 2
  // switches, provided an escalation model is set.
  const std::uint64_t flat = state->flat_windows->load(std::memory_order_acquire);
  const std::string& base_model = options.agent_config.model;
  const std::string model = options.escalation_model && flat > 1 ? *options.escalation_model : base_model;
  hooks.model = model;
  const std::optional<std::string> parse_error = extract_parse_error(prompt);
  // Taken now because the prompt itself is moved into the turn runner below.
  std::string prompt_line = truncate(prompt, kTextLogLimit);
  // base_model is captured by reference; it points into the State, which self keeps alive.
  hooks.started = [self, signed_in, model, &base_model, parse_error,
                   prompt_line = std::move(prompt_line)](vesko::VeskoAgent& agent) {
    const std::string id = agent.conversation_id.to_string();
    if (*signed_in) {
      ordano::api::register_request_auth_delegate(
          id, std::make_shared<QuenlorAuthHeaders>((*signed_in)->email, (*signed_in)->access_token));
      if (agent.registration) agent.registration->delegate = true;
    }
    JsonValue context = JsonValue::object();
    context["conversation_id"] = id;
    context["context_policy"] = kContextPolicy;
    self.emit_log("proposal_context", "Fresh proposal context", std::move(context));
    if (model != base_model) {
      // Loaded afresh for the message, so the number shown may differ from the one that picked the
      // model.
      const std::uint64_t windows = self.state_->flat_windows->load(std::memory_order_acquire);
      self.emit_log("model_escalation", "Search stagnating (" + std::to_string(windows) +
                                            " flat proposal windows) \xE2\x80\x94 escalating mutation model to " +
                                            model);
    }
    if (parse_error) self.emit_log("parse_error", truncate(*parse_error, kParseErrorLogLimit));
    self.emit_log("prompt", prompt_line);
  };
  hooks.on_event = [self, output](const ordano::Event& event) {
    output->observe(event.msg);
    if (auto line = line_of(event.msg)) self.emit_log(line->kind, std::move(line->message), std::move(line->data));
  };
  // An error event's text wins over the agent's own failure, which wins over an interruption. Only
  // a turn that passes all three checks logs "response"; one without an agent message succeeds
  // with an empty reply.
  hooks.finish = [self, output](const engines::TurnResult& result) -> vesko::evolution::error::Result<std::string> {
    if (output->error) return engine_error(*output->error);
    if (!result.ok()) return engine_error(result.error().display());
    if (result.value().outcome == vesko::InterruptibleOutput::Outcome::Interrupted) {
      return engine_error(std::string(kAbortedText));
    }
    self.emit_log("response", truncate(output->message, kTextLogLimit));
    return output->message;
  };
  engines::AgentMutationEngine turns = *state->turns;
  co_return co_await turns.submit_turn(std::move(prompt), std::move(schema), std::move(hooks));
}

}  // namespace quenlor::app::evolution
