// ordano model stream | request | compact --prompt FILE [--model SLUG]
// [--conversation-id ID] [--session-source SRC] [--raw-chat], and ordano
// model sanitize-schema: the model client of the agent home (QUENLOR_HOME)
// from outside. stream prints one JSON line per event of the turn stream,
// an error as {"type":"error","kind","message","retry_delay_ms"}; request
// prints {"path","headers","body"} the client would send, sending nothing;
// compact prints the compacted items as one JSON array; sanitize-schema
// reads a JSON Schema on standard input and prints the schema the tools
// carry. Credential header values print as "***".
//
// The prompt file: {"input":[items],"tools":[tool definitions],
// "parallel_tool_calls":false,"base_instructions_override":null,
// "output_schema":null}.
//
// stream and compact report the conversation's telemetry (its start, the
// prompt, each request attempt and stream event) as info log events, shown
// with QUENLOR_LOG=info; every request carries the conversation's trace
// context, which continues TRACEPARENT's trace when it names one.
//
// Exit codes: 0 done (stream: it ended with completed), 1 the operation
// failed, 2 usage.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "common/log/redact.h"
#include "error_line.h"
#include "ordano/auth/auth_manager.h"
#include "ordano/config/config.h"
#include "ordano/model/catalogue/models_manager.h"
#include "ordano/model/client/model_client.h"
#include "ordano/model/client_identity.h"
#include "ordano/model/tool_definitions.h"
#include "ordano/records/config_enums.h"
#include "ordano/records/policies.h"
#include "ordano/records/reasoning_effort.h"
#include "records_input.h"

namespace ordano_tool {

namespace {

using Json = nlohmann::ordered_json;

// Prints one value as one line: indent -1 keeps the dump free of line breaks, and the replace
// handler turns invalid UTF-8 into U+FFFD where the default would throw. The flush after each line
// lets a reader on a pipe see a stream event when it arrives and not when the buffer fills.
void emit_line(const Json& value) {
  const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Returns the usage exit code, so that a caller can print and leave in one return statement.
int model_usage() {
  std::fputs(
      "usage: ordano model stream|request|compact --prompt FILE [--model SLUG] [--conversation-id ID] "
      "[--session-source SRC] [--raw-chat]\n       ordano model sanitize-schema    (a JSON Schema on stdin)\n",
      stderr);
  return 2;
}

// Maps an error kind to the "kind" text of an error line by a search through a hand-kept table. A
// kind without a row still compiles and prints as "Unknown", so a new enumerator needs its row
// here.
std::string_view kind_name(ordano::OrdanoErr::Kind kind) {
  using K = ordano::OrdanoErr::Kind;
  static const std::pair<K, std::string_view> kNames[] = {
      {K::TurnAborted, "TurnAborted"}, {K::Stream, "Stream"}, {K::ContextWindowExceeded, "ContextWindowExceeded"},
      {K::ConversationNotFound, "ConversationNotFound"}, {K::SessionConfiguredNotFirstEvent, "SessionConfiguredNotFirstEvent"},
      {K::Timeout, "Timeout"}, {K::Spawn, "Spawn"}, {K::Interrupted, "Interrupted"}, {K::UnexpectedStatus, "UnexpectedStatus"},
      {K::InvalidRequest, "InvalidRequest"}, {K::InvalidImageRequest, "InvalidImageRequest"},
      {K::UsageLimitReached, "UsageLimitReached"}, {K::ResponseStreamFailed, "ResponseStreamFailed"},
      {K::ConnectionFailed, "ConnectionFailed"}, {K::QuotaExceeded, "QuotaExceeded"}, {K::UsageNotIncluded, "UsageNotIncluded"},
      {K::InternalServerError, "InternalServerError"}, {K::RetryLimit, "RetryLimit"}, {K::InternalAgentDied, "InternalAgentDied"},
      {K::Sandbox, "Sandbox"}, {K::LandlockSandboxExecutableNotProvided, "LandlockSandboxExecutableNotProvided"},
      {K::UnsupportedOperation, "UnsupportedOperation"}, {K::RefreshTokenFailed, "RefreshTokenFailed"}, {K::Fatal, "Fatal"},
      {K::Io, "Io"}, {K::Json, "Json"}, {K::TaskJoin, "TaskJoin"}, {K::EnvVar, "EnvVar"}};
  for (const auto& [k, name] : kNames) {
    if (k == kind) return name;
  }
  return "Unknown";
}

// Gives an error the same shape as a stream event, told apart by its "type". retry_delay_ms is
// present in both cases, as a number or as null, so a reader need not test for the key.
Json error_line(const ordano::OrdanoErr& error) {
  const auto delay = error.retry_delay();
  return {{"type", "error"},
          {"kind", std::string(kind_name(error.kind()))},
          {"message", error.display()},
          {"retry_delay_ms", delay ? Json(delay->count()) : Json(nullptr)}};
}

// Turns one stream event into its output object. "type" is set first and stays first, because
// ordered_json keeps insertion order; the switch then adds only the fields that belong to the
// kind.
Json event_line(const ordano::api::ResponseEvent& e) {
  using K = ordano::api::ResponseEvent::Kind;
  Json out = {{"type", std::string(ordano::api::response_event_name(e.kind))}};
  switch (e.kind) {
    case K::Created: break;
    case K::OutputItemAdded:
    // The item is dereferenced without a test, so both item kinds rely on the event carrying one;
    // RateLimits below relies on its snapshot in the same way.
    case K::OutputItemDone: out["item"] = quenlor::codec::to_json_value(*e.item); break;
    case K::OutputTextDelta: out["delta"] = e.delta; break;
    case K::ReasoningSummaryDelta:
      out["delta"] = e.delta;
      out["summary_index"] = e.index;
      break;
    // The same index field goes out under another key than for a summary: an index of 2 prints as
    // "content_index":2 here and as "summary_index":2 above.
    case K::ReasoningContentDelta:
      out["delta"] = e.delta;
      out["content_index"] = e.index;
      break;
    case K::ReasoningSummaryPartAdded: out["summary_index"] = e.index; break;
    case K::RateLimits: out["snapshot"] = quenlor::codec::to_json_value(*e.rate_limits); break;
    case K::Completed:
      out["response_id"] = e.response_id;
      out["token_usage"] = e.token_usage ? quenlor::codec::to_json_value(*e.token_usage) : Json(nullptr);
      break;
  }
  return out;
}

// A header whose value is a credential: the usual ones, and every name the
// configuration's own output hides (a provider's "X-Auth" or
// "Ocp-Apim-Subscription-Key" carries a secret just as well).
bool is_credential_header(std::string name) {
  if (quenlor::log::names_secret(name)) return true;
  // The name is a by-value copy, so lowering it leaves the caller's header as it was. The cast to
  // unsigned char is needed because tolower is undefined for negative values other than EOF.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The first two names must match whole, the others anywhere in the name: "X-Api-Key" becomes
  // "x-api-key" and is caught by "api-key". A harmless name that contains "token" is hidden too.
  return name == "authorization" || name == "cookie" || name.find("api-key") != std::string::npos ||
         name.find("token") != std::string::npos || name.find("secret") != std::string::npos;
}

struct ModelOptions {
  std::string prompt_file;
  std::optional<std::string> model;
  // A fixed id, so runs without --conversation-id all use the same one.
  std::string conversation_id = "00000000-0000-0000-0000-000000000000";
  ordano::SessionSource source{ordano::SessionSource::Exec{}};
  bool raw_chat = false;
};

// Reads the options after the subcommand, which is args[0], hence the start at 1. An unknown
// option, a missing value or a missing prompt file gives nullopt; an unreadable --session-source
// throws instead, and the caller reports the two differently. When an option is repeated, the last
// value wins.
std::optional<ModelOptions> parse_model_options(const std::vector<std::string>& args) {
  ModelOptions o;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--raw-chat") {
      o.raw_chat = true;
      continue;
    }
    // Every option from here on takes a value, which is why --raw-chat is handled before this
    // test. The next word is taken whatever it looks like: "--prompt --model" names a prompt file
    // called "--model".
    if (i + 1 >= args.size()) return std::nullopt;
    const std::string& v = args[++i];
    if (a == "--prompt") {
      o.prompt_file = v;
    } else if (a == "--model") {
      o.model = v;
    } else if (a == "--conversation-id") {
      o.conversation_id = v;
    } else if (a == "--session-source") {
      // Accepts JSON or a bare word. The word exec does not parse, so it is quoted into the JSON
      // string "exec" before it is read; text that parses, such as an object, is passed on
      // unchanged.
      const Json parsed = Json::parse(v, nullptr, false);
      o.source = quenlor::codec::read_json_text<ordano::SessionSource>(parsed.is_discarded() ? Json(v).dump() : v);
    } else {
      return std::nullopt;
    }
  }
  if (o.prompt_file.empty()) return std::nullopt;
  return o;
}

// Builds the prompt from the file and reports an unreadable file, a wrong top level or a bad item
// or tool as an OrdanoErr, the type run_model_command catches. Absent keys are allowed and leave
// an empty list or the default.
ordano::Prompt read_prompt_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ordano::OrdanoErr::fatal("cannot read the prompt file " + path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Json doc = Json::parse(text, nullptr, false);
  // A failed parse yields a discarded value, which is not an object either, so broken JSON and a
  // top-level array both end here.
  if (!doc.is_object()) throw ordano::OrdanoErr::fatal("the prompt file is not a JSON object");
  ordano::Prompt prompt;
  try {
    if (auto it = doc.find("input"); it != doc.end()) {
      // Each item is moved out of doc, so "input" must not be read again after this loop.
      for (auto& item : *it) prompt.input.push_back(quenlor::codec::read_json_value<ordano::ResponseItem>(std::move(item)));
    }
    if (auto it = doc.find("tools"); it != doc.end()) {
      for (const auto& tool : *it) prompt.tools.push_back(ordano::read_tool_spec(tool));
    }
  } catch (const std::exception& e) {
    throw ordano::OrdanoErr::fatal(std::string("the prompt file: ") + e.what());
  }
  prompt.parallel_tool_calls = doc.value("parallel_tool_calls", false);
  if (auto it = doc.find("base_instructions_override"); it != doc.end() && it->is_string()) {
    prompt.base_instructions_override = it->get<std::string>();
  }
  if (auto it = doc.find("output_schema"); it != doc.end() && !it->is_null()) prompt.output_schema = *it;
  return prompt;
}

// The conversation's telemetry, stamped with its credentials and model.
ordano::OtelManager conversation_telemetry(const ordano::Config& config, const std::shared_ptr<ordano::AuthManager>& auth,
                                           const std::string& slug, const ModelOptions& options) {
  ordano::OtelEventMetadata m;
  m.conversation_id = options.conversation_id;
  // Without an auth manager or a current login the three account fields stay unset and the rest of
  // the metadata is still filled in.
  if (auto current = auth ? auth->auth() : std::nullopt) {
    m.auth_mode = std::string(ordano::auth_mode_text(current->mode()));
    m.account_id = current->get_account_id();
    m.account_email = current->get_account_email();
  }
  m.model = slug;
  m.slug = slug;
  m.log_user_prompt = config.otel.log_user_prompt;
  m.terminal_type = ordano::terminal_info().user_agent_token();
  return ordano::OtelManager(std::move(m), options.source);
}

// The start of the conversation and the prompt: the texts of its last user
// message.
void report_start(const ordano::OtelManager& telemetry, const ordano::Config& config, const ordano::Prompt& prompt) {
  std::vector<std::string> servers;
  for (const auto& [name, server] : config.mcp_servers) servers.push_back(name);
  const auto effort = config.model_reasoning_effort;
  telemetry.conversation_starts(
      config.model_provider.name, effort ? std::optional(ordano::reasoning_effort_text(*effort)) : std::nullopt,
      ordano::reasoning_summary_text(config.model_reasoning_summary), config.model_context_window,
      config.model_auto_compact_token_limit, ordano::enum_wire_text(config.approval_policy.get()),
      ordano::sandbox_policy_text(config.sandbox_policy), servers,
      config.active_profile ? std::optional<std::string_view>(*config.active_profile) : std::nullopt);
  std::vector<ordano::UserInput> said;
  // Searches from the end and stops at the first user message found. With user "a", assistant "b",
  // user "c" and "d" as two text parts, said becomes "c", "d". Parts that are not text are
  // skipped, and without a user message an empty list is reported.
  for (auto item = prompt.input.rbegin(); item != prompt.input.rend(); ++item) {
    const auto* message = std::get_if<ordano::ResponseItem::Message>(&item->value);
    if (!message || message->role != "user") continue;
    for (const auto& part : message->content) {
      if (const auto* text = std::get_if<ordano::ContentItem::InputText>(&part.value)) {
        said.push_back(ordano::UserInput{ordano::UserInput::Text{text->text, std::nullopt}});
      }
    }
    break;
  }
  telemetry.user_prompt(said);
}

int sanitize_schema_command() {
  // At most what the records commands take: a schema is far smaller.
  std::string text;
  if (!read_records_input("model", text)) return 1;
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) {
    print_error_line("model", "standard input is not JSON");
    return 1;
  }
  // Works in place and has to come before read_json_schema, which takes the sanitised value; what
  // is printed has gone through the typed schema and back.
  ordano::sanitize_json_schema(value);
  try {
    emit_line(ordano::write_json_schema(ordano::read_json_schema(value)));
    return 0;
  } catch (const std::runtime_error& e) {
    print_error_line("model", e.what());
    return 1;
  }
}

}  // namespace

int run_model_command(const std::vector<std::string>& args) {
  if (args.empty()) return model_usage();
  const std::string& sub = args[0];
  // Handled before the options and the configuration, since it needs neither; an extra word is a
  // usage error.
  if (sub == "sanitize-schema") return args.size() == 1 ? sanitize_schema_command() : model_usage();
  if (sub != "stream" && sub != "request" && sub != "compact") return model_usage();
  std::optional<ModelOptions> options;
  try {
    // Parsed in a try of its own so that a bad --session-source exits with 2, as usage, and not
    // with 1 like the failures further down.
    options = parse_model_options(args);
  } catch (const std::exception& e) {
    print_error_line("model", std::string("--session-source: ") + e.what());
    return 2;
  }
  if (!options) return model_usage();
  try {
    ordano::ConfigBuilder builder;
    auto config = std::make_shared<ordano::Config>(builder.build());
    if (options->raw_chat) config->show_raw_agent_reasoning = true;
    auto auth = ordano::AuthManager::shared(config->ordano_home, true, ordano::AuthCredentialsStoreMode::Auto);
    ordano::ModelsManager models(auth);
    // A model given on the command line is taken as it is; get_model is asked only when there is
    // none.
    const std::string slug = options->model ? *options->model : models.get_model(config->model, *config);
    ordano::ModelClient client(config, auth, models.construct_model_family(slug, *config), config->model_reasoning_effort,
                               config->model_reasoning_summary, options->conversation_id, options->source);
    const ordano::Prompt prompt = read_prompt_file(options->prompt_file);
    const ordano::OtelManager telemetry = conversation_telemetry(*config, auth, slug, *options);
    client.set_otel_manager(telemetry);
    // request sends nothing, so it reports no conversation start or prompt either.
    if (sub != "request") report_start(telemetry, *config, prompt);
    if (sub == "request") {
      const ordano::ModelRequestPreview preview = client.preview(prompt);
      Json headers = Json::object();
      // Only the value is replaced, so the output still shows that the header would be sent.
      for (const auto& [name, value] : preview.headers) headers[name] = is_credential_header(name) ? "***" : value;
      emit_line(Json{{"path", preview.path}, {"headers", std::move(headers)}, {"body", preview.body}});
      return 0;
    }
    if (sub == "compact") {
      Json items = Json::array();
      for (const auto& item : client.compact_conversation_history(prompt)) items.push_back(quenlor::codec::to_json_value(item));
      emit_line(items);
      return 0;
    }
    ordano::TurnStream stream = client.stream(prompt);
    bool completed = false;
    while (auto item = stream.recv()) {
      if (const auto* event = std::get_if<ordano::api::ResponseEvent>(&*item)) {
        emit_line(event_line(*event));
        // Assigned for each event and not just set once, so the last item decides: completed
        // followed by an error exits with 1, and so does a stream that yields nothing.
        completed = event->kind == ordano::api::ResponseEvent::Kind::Completed;
      } else {
        emit_line(error_line(std::get<ordano::OrdanoErr>(*item)));
        completed = false;
      }
    }
    return completed ? 0 : 1;
  } catch (const ordano::ConfigError& e) {
    print_error_line("model", e.message());
  } catch (const ordano::OrdanoErr& e) {
    // A stream that fails outright still ends in an error line on standard output, in the same
    // shape as an error within the stream.
    if (sub == "stream") {
      emit_line(error_line(e));
    } else {
      print_error_line("model", e.display());
    }
  }
  // Reached only from the catch blocks, as each path through the try returns.
  return 1;
}

}  // namespace ordano_tool
