// vesko agent: the agent wrapper's settings and run-time parts.
//
//   vesko agent defaults | profile workspace W P DATE | profile coordinator MODEL INSTR
//   vesko agent config [FILE]      an AgentConfig in; the agent core's Config as
//                                  `ordano config show` prints it
//   vesko agent workdir [FILE]     {"path"}
//   vesko agent error KIND [TEXT] [--status N] [--secs S]
//                                  {"display","user_message","recovery_hint","http_status","transient"}
//   vesko agent queue              lines {"enqueue":T,"priority":P} | {"dequeue":true} | {"promote":T}
//   vesko agent delays [--base MS] [--max MS] [--jitter MS] ATTEMPT...
//
// KIND is an AgentError variant ("task-execution"), "core-" and an agent core
// error ("core-unexpected-status"), or "vesko-" and a VeskoError variant
// ("vesko-database-error"), in kebab case.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "edge.h"
#include "common/codec/utf8.h"
#include "ordano/config/config_json.h"
#include "vesko/agents/config.h"
#include "vesko/agents/config_form.h"
#include "vesko/agents/error.h"
#include "vesko/agents/queue.h"
#include "vesko/agents/retry.h"
#include "vesko/common/error.h"

namespace vesko_tool {

namespace {

// Runs single parts of the agent library from the command line and prints what they return as JSON
// lines. run_agent_command takes the first argument as the subcommand, hands the rest to one
// runner and passes its return value back. The runners here check their arguments, build the
// library object, ask it for a result and print that. Usage mistakes go through usage_error with
// this text, while bad input and library failures go through fail. The runners share no state, so
// a queue lives only for one run of its subcommand.
constexpr const char* kAgentUsage =
    "vesko agent defaults | profile workspace W P DATE | profile coordinator MODEL INSTR | config [FILE] | "
    "workdir [FILE] | error KIND [TEXT] [--status N] [--secs S] | queue | delays [--base MS] [--max MS] "
    "[--jitter MS] ATTEMPT... | session [--config FILE] [--cwd DIR]";

// "InterruptTimeout" -> "interrupt-timeout", "LLMConfigError" -> "llm-config-error".
std::string kebab(std::string_view name) {
  // A hyphen goes in front of a capital that starts a new word, and each character is then
  // lowered. The first character never gets one, so the result cannot begin with a hyphen.
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    // The cast matters because the cctype functions are undefined for negative values, which a
    // plain char can hold.
    const bool upper = std::isupper(static_cast<unsigned char>(name[i])) != 0;
    if (upper && i > 0) {
      const bool after_lower = std::islower(static_cast<unsigned char>(name[i - 1])) != 0;
      const bool before_lower = i + 1 < name.size() && std::islower(static_cast<unsigned char>(name[i + 1])) != 0;
      // A capital starts a word after a small letter, or when it ends a run of capitals and a
      // small letter follows. In "LLMConfigError" the second L and the M have a capital on both
      // sides and get no hyphen, C follows M but precedes "o" and gets one, and E follows "g" and
      // gets one. A capital after a digit gets none.
      if (after_lower || (std::isupper(static_cast<unsigned char>(name[i - 1])) && before_lower)) out.push_back('-');
    }
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(name[i]))));
  }
  return out;
}

using CoreKind = ordano::OrdanoErr::Kind;

// Pairs each core kind with the name that run_error turns into kebab case and compares with KIND,
// so "UnexpectedStatus" answers to "core-unexpected-status". A kind left out of this table is
// reported as unknown, even if core_error can build it.
constexpr std::pair<CoreKind, std::string_view> kCoreKinds[] = {
    {CoreKind::TurnAborted, "TurnAborted"},
    {CoreKind::Stream, "Stream"},
    {CoreKind::ContextWindowExceeded, "ContextWindowExceeded"},
    {CoreKind::ConversationNotFound, "ConversationNotFound"},
    {CoreKind::SessionConfiguredNotFirstEvent, "SessionConfiguredNotFirstEvent"},
    {CoreKind::Timeout, "Timeout"},
    {CoreKind::Spawn, "Spawn"},
    {CoreKind::Interrupted, "Interrupted"},
    {CoreKind::UnexpectedStatus, "UnexpectedStatus"},
    {CoreKind::InvalidRequest, "InvalidRequest"},
    {CoreKind::InvalidImageRequest, "InvalidImageRequest"},
    {CoreKind::UsageLimitReached, "UsageLimitReached"},
    {CoreKind::ResponseStreamFailed, "ResponseStreamFailed"},
    {CoreKind::ConnectionFailed, "ConnectionFailed"},
    {CoreKind::QuotaExceeded, "QuotaExceeded"},
    {CoreKind::UsageNotIncluded, "UsageNotIncluded"},
    {CoreKind::InternalServerError, "InternalServerError"},
    {CoreKind::RetryLimit, "RetryLimit"},
    {CoreKind::InternalAgentDied, "InternalAgentDied"},
    {CoreKind::Sandbox, "Sandbox"},
    {CoreKind::LandlockSandboxExecutableNotProvided, "LandlockSandboxExecutableNotProvided"},
    {CoreKind::UnsupportedOperation, "UnsupportedOperation"},
    {CoreKind::RefreshTokenFailed, "RefreshTokenFailed"},
    {CoreKind::Fatal, "Fatal"},
    {CoreKind::Io, "Io"},
    {CoreKind::Json, "Json"},
    {CoreKind::TaskJoin, "TaskJoin"},
    {CoreKind::EnvVar, "EnvVar"},
};

// Builds a sample core error of the given kind, using the factory for kinds that carry data. TEXT
// lands in whichever field that kind has for it: a message, a response body, a command's output or
// a variable's name. Details the command line has no flag for, such as request ids, stay empty.
ordano::OrdanoErr core_error(CoreKind kind, const std::string& text, std::optional<std::uint16_t> status) {
  switch (kind) {
    case CoreKind::Stream: return ordano::OrdanoErr::stream(text);
    case CoreKind::ConversationNotFound: return ordano::OrdanoErr::conversation_not_found(text);
    // An unexpected status cannot exist without a number, so 500 stands in when --status is
    // absent. The retry limit does the same, whereas the stream and connection failures below pass
    // the optional on and so can also show the case with no status.
    case CoreKind::UnexpectedStatus:
      return ordano::OrdanoErr::unexpected_status({.status = status.value_or(500), .body = text, .request_id = {}});
    case CoreKind::InvalidRequest: return ordano::OrdanoErr::invalid_request(text);
    // Built from an empty value, so neither TEXT nor --status has any effect on this kind.
    case CoreKind::UsageLimitReached: return ordano::OrdanoErr::usage_limit_reached({});
    case CoreKind::ResponseStreamFailed:
      return ordano::OrdanoErr::response_stream_failed({.source = {text, status}, .request_id = {}});
    case CoreKind::ConnectionFailed: return ordano::OrdanoErr::connection_failed({.source = {text, status}});
    case CoreKind::RetryLimit: return ordano::OrdanoErr::retry_limit({.status = status.value_or(500), .request_id = {}});
    case CoreKind::UnsupportedOperation: return ordano::OrdanoErr::unsupported_operation(text);
    case CoreKind::RefreshTokenFailed:
      return ordano::OrdanoErr::refresh_token_failed({.reason = ordano::RefreshTokenFailedReason::Other, .message = text});
    case CoreKind::Fatal: return ordano::OrdanoErr::fatal(text);
    case CoreKind::Sandbox: {
      // A denied command whose output is TEXT.
      ordano::ExecToolCallOutput output;
      output.exit_code = 1;
      output.aggregated_output.text = text;
      return ordano::OrdanoErr::sandbox(ordano::SandboxErr::denied(std::move(output)));
    }
    // No system call failed here, so the error gets the general kind "other" and code 0, and only
    // the message comes from the command line.
    case CoreKind::Io: return ordano::OrdanoErr::io({.kind = "other", .message = text, .code = 0});
    case CoreKind::Json: return ordano::OrdanoErr::json(text);
    case CoreKind::TaskJoin: return ordano::OrdanoErr::task_join(text);
    case CoreKind::EnvVar: return ordano::OrdanoErr::env_var({.var = text, .instructions = {}});
    // The remaining kinds are built from the kind alone, and TEXT and --status are dropped. A new
    // kind that carries data needs its own case above, or it ends up here without that data.
    default: return ordano::OrdanoErr(kind);
  }
}

JsonValue optional_text(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(nullptr); }

// KIND's prefix picks one of three lookups: "vesko-" answers and returns inside its own branch,
// while "core-" and unprefixed kinds both fill `error` and share the printing at the end. The
// flags are checked before KIND is looked at, so a malformed --status or --secs is refused even
// for a kind that ignores it.
int run_error(const std::vector<std::string>& args) {
  Flags flags;
  if (auto problem = parse_flags(args, {"--status", "--secs"}, "", flags)) {
    return usage_error("agent error", *problem, kAgentUsage);
  }
  // TEXT is a single argument, so a text with spaces has to be quoted in the shell; a third
  // positional is refused instead of being joined on.
  if (flags.positional.empty() || flags.positional.size() > 2) {
    return usage_error("agent error", "agent error KIND [TEXT]", kAgentUsage);
  }
  const std::string& kind = flags.positional[0];
  const std::string text = flags.positional.size() > 1 ? flags.positional[1] : "";
  std::optional<std::uint16_t> status;
  if (const std::string* given = flags.get("--status")) {
    const auto n = parse_count(*given);
    // The upper limit of 999 also keeps the narrowing to 16 bits below from changing the number.
    if (!n || *n > 999) return usage_error("agent error", "--status takes an HTTP status", kAgentUsage);
    status = static_cast<std::uint16_t>(*n);
  }
  double secs = 0;
  if (const std::string* given = flags.get("--secs")) {
    try {
      std::size_t used = 0;
      secs = std::stod(*given, &used);
      // stod stops at the first character it cannot use, so comparing `used` with the length
      // refuses "5s". The negated comparison also catches NaN, for which every ordering test is
      // false. The cap of 1e9 seconds is 1e18 nanoseconds, which still fits the signed 64-bit
      // count made from it later. The throw joins stod's own exceptions in the handler below, so
      // all bad values get one message.
      if (used != given->size() || !(secs >= 0) || secs > 1e9) throw std::invalid_argument("secs");
    } catch (const std::exception&) {
      return usage_error("agent error", "--secs takes a non-negative number of seconds", kAgentUsage);
    }
  }

  if (kind.rfind("vesko-", 0) == 0) {
    // Walks the enum by number up to OtherError and compares each variant's kebab name. This
    // relies on the values running from 0 without gaps and on OtherError being the last: a variant
    // added after it would not be found.
    for (int i = 0; i <= static_cast<int>(vesko::VeskoError::Kind::OtherError); ++i) {
      const auto variant = static_cast<vesko::VeskoError::Kind>(i);
      if ("vesko-" + kebab(vesko::vesko_error_kind_name(variant)) != kind) continue;
      using VK = vesko::VeskoError::Kind;
      // Five variants wrap an error of another type, so TEXT is first put into that inner error;
      // the rest take it directly. A new wrapping variant needs its own arm here.
      vesko::VeskoError error = variant == VK::JsonError      ? vesko::VeskoError::json(llm::JsonError(text))
                                : variant == VK::EmbeddingError ? vesko::VeskoError::embedding(llm::EmbeddingError::provider(text))
                                : variant == VK::EmbedError
                                    ? vesko::VeskoError::embed(llm::EmbedError(llm::BoxedError::of(llm::TextError(text))))
                                : variant == VK::LLMError ? vesko::VeskoError::llm(
                                                                llm::PromptError::completion(llm::CompletionError::provider(text)))
                                                          : vesko::VeskoError::text(variant, text);
      JsonValue out = JsonValue::object();
      out["display"] = error.display();
      // The members after "display" are fixed for these errors, so both families print an object
      // of the same shape and a reader can use one parser.
      out["user_message"] = nullptr;
      out["recovery_hint"] = nullptr;
      out["http_status"] = nullptr;
      out["transient"] = false;
      print_json_line(out);
      return 0;
    }
    return usage_error("agent error", "unknown kind '" + kind + "'", kAgentUsage);
  }

  std::optional<vesko::AgentError> error;
  if (kind.rfind("core-", 0) == 0) {
    // When no name matches, `error` stays empty and the shared check after both branches reports
    // the unknown kind.
    for (const auto& [core, name] : kCoreKinds) {
      if ("core-" + kebab(name) == kind) error = vesko::AgentError::core(core_error(core, text, status));
    }
  } else {
    for (int i = 0; i <= static_cast<int>(vesko::AgentError::Kind::Serialization); ++i) {
      const auto variant = static_cast<vesko::AgentError::Kind>(i);
      // Core is skipped because it needs an inner core error, which only the "core-" names supply.
      // Plain "core" is therefore an unknown kind.
      if (variant == vesko::AgentError::Kind::Core || kebab(vesko::agent_error_kind_name(variant)) != kind) continue;
      using AK = vesko::AgentError::Kind;
      // Two variants carry no data and drop TEXT. The interrupt timeout takes its length from
      // --secs, so 1.5 becomes 1500000000 nanoseconds and a missing flag gives zero. The others
      // take TEXT.
      if (variant == AK::ResponseTimeout || variant == AK::Interrupted) error = vesko::AgentError::plain(variant);
      else if (variant == AK::InterruptTimeout)
        error = vesko::AgentError::interrupt_timeout(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(secs)));
      else error = vesko::AgentError::text(variant, text);
    }
  }
  if (!error) return usage_error("agent error", "unknown kind '" + kind + "'", kAgentUsage);
  JsonValue out = JsonValue::object();
  out["display"] = error->display();
  out["user_message"] = error->to_user_message();
  // A missing hint is printed as null, not left out, as is a missing HTTP status below.
  out["recovery_hint"] = optional_text(error->recovery_hint());
  const auto http = error->http_status();
  out["http_status"] = http ? JsonValue(*http) : JsonValue(nullptr);
  out["transient"] = error->is_transient();
  print_json_line(out);
  return 0;
}

// Null means normal priority, while an empty result means the value was refused. The names are
// matched exactly, so "High" is refused too.
std::optional<vesko::MessagePriority> priority_of(const JsonValue& value) {
  if (value.is_null()) return vesko::MessagePriority::Normal;
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "high") return vesko::MessagePriority::High;
  if (text == "normal") return vesko::MessagePriority::Normal;
  if (text == "low") return vesko::MessagePriority::Low;
  return std::nullopt;
}

// One answer line per request line: {"queued":N} | {"error":TEXT} after an
// enqueue, {"content":T|null} after a dequeue, {"promoted":bool}.
int run_queue(const std::vector<std::string>& args) {
  if (!args.empty()) return usage_error("agent queue", "agent queue takes its requests on standard input", kAgentUsage);
  vesko::MessageQueueManager queue;
  std::string line;
  // One queue serves all the lines, so each answer depends on the requests before it. A malformed
  // request ends the run with a failure, and the answers already printed stand.
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    JsonValue request;
    try {
      request = quenlor::codec::read_json_text<JsonValue>(line);
    } catch (const quenlor::codec::CodecError& error) {
      return fail("agent queue", "JsonError", error.message());
    }
    JsonValue out = JsonValue::object();
    // The kinds of request are tried in order, so a line holding both "enqueue" and "dequeue" only
    // enqueues. The is_object test comes first in each condition because the member lookups after
    // it need an object.
    if (request.is_object() && request.contains("enqueue") && request["enqueue"].is_string()) {
      // A missing "priority" is read as null, so {"enqueue":"a"} and
      // {"enqueue":"a","priority":null} both enqueue at normal priority.
      const auto priority = priority_of(request.value("priority", JsonValue(nullptr)));
      if (!priority) return fail("agent queue", "InputError", "priority is high, normal or low");
      // A refusal by the queue itself is an answer, not a failure: its text is printed and the
      // next line is read.
      if (auto refused = queue.enqueue(request["enqueue"].get<std::string>(), *priority)) {
        out["error"] = refused->display();
      } else {
        out["queued"] = queue.size();
      }
    } else if (request.is_object() && request.value("dequeue", false) == true) {
      const auto content = queue.dequeue();
      out["content"] = content ? JsonValue(*content) : JsonValue(nullptr);
    } else if (request.is_object() && request.contains("promote") && request["promote"].is_string()) {
      const std::string wanted = request["promote"].get<std::string>();
      // The whole content has to be equal, byte for byte; a part of a message's text does not
      // select it.
      out["promoted"] = queue.promote_first_matching([&](const vesko::QueuedMessage& m) { return m.content == wanted; });
    } else {
      return fail("agent queue", "InputError",
                  "a request is {\"enqueue\":T,\"priority\":P}, {\"dequeue\":true} or {\"promote\":T}");
    }
    print_json_line(out);
    // Output to a pipe is buffered in blocks, so without the flush a program that waits for each
    // answer before sending its next request would hang.
    std::fflush(stdout);
  }
  return 0;
}

int run_delays(const std::vector<std::string>& args) {
  Flags flags;
  if (auto problem = parse_flags(args, {"--base", "--max", "--jitter"}, "", flags)) {
    return usage_error("agent delays", *problem, kAgentUsage);
  }
  vesko::RetryPolicy policy;
  // Each flag is tied to a pointer to the policy member it sets, and a flag not given leaves that
  // member's default. The list only compiles while the three members have the same type. The
  // values have to be in place before the engine is built from the policy.
  for (const auto& [flag, field] : {std::pair{"--base", &policy.base_delay_ms}, std::pair{"--max", &policy.max_delay_ms},
                                    std::pair{"--jitter", &policy.jitter_ms}}) {
    if (const std::string* given = flags.get(flag)) {
      const auto n = parse_count(*given);
      if (!n) return usage_error("agent delays", std::string(flag) + " takes milliseconds", kAgentUsage);
      *field = *n;
    }
  }
  if (flags.positional.empty()) return usage_error("agent delays", "agent delays ATTEMPT...", kAgentUsage);
  const vesko::RetryPolicyEngine engine(policy);
  JsonValue out = JsonValue::array();
  for (const auto& text : flags.positional) {
    const auto attempt = parse_count(text);
    // Without this bound the cast below would wrap, and 4294967296 would be answered as attempt 0.
    // One bad attempt refuses the whole call, since nothing is printed until every delay is known.
    if (!attempt || *attempt > 0xFFFFFFFFull) return usage_error("agent delays", "an attempt is 0 to 4294967295", kAgentUsage);
    out.push_back(engine.delay_for_attempt(static_cast<std::uint32_t>(*attempt)).count());
  }
  print_json_line(one_member("delays_ms", std::move(out)));
  return 0;
}

int run_defaults(const std::vector<std::string>& args) {
  if (!args.empty()) return usage_error("agent defaults", "agent defaults takes no arguments", kAgentUsage);
  print_json_line(vesko::agent_config_json(vesko::AgentConfig{}));
  return 0;
}

int run_profile(const std::vector<std::string>& args) {
  // The count includes the profile's own name, so a workspace needs exactly three values after it
  // and a coordinator two. A wrong count and an unknown profile name end in the same usage line.
  if (args.size() == 4 && args[0] == "workspace") {
    print_json_line(vesko::agent_config_json(vesko::workspace_agent_profile(args[1], args[2], args[3])));
    return 0;
  }
  if (args.size() == 3 && args[0] == "coordinator") {
    print_json_line(vesko::agent_config_json(vesko::AgentConfig::coordinator(args[1], args[2])));
    return 0;
  }
  return usage_error("agent profile", "agent profile workspace W P DATE | profile coordinator MODEL INSTR", kAgentUsage);
}

// The AgentConfig of FILE (standard input without one), or nothing after
// the failure lines.
std::optional<vesko::AgentConfig> config_input(std::string_view command, const std::vector<std::string>& args) {
  // Having two or more arguments is the one usage mistake here. run_config and run_workdir repeat
  // this test to choose their exit code, because an empty result does not say which failure it
  // was; change all three together.
  if (args.size() > 1) {
    usage_error(command, std::string(command) + " [FILE]", kAgentUsage);
    return std::nullopt;
  }
  std::string text;
  if (auto failure = read_input(args.empty() ? nullptr : &args[0], text)) {
    fail(command, "InputError", *failure);
    return std::nullopt;
  }
  auto config = vesko::read_agent_config(text);
  if (!config) {
    fail(command, "InputError", config.error());
    return std::nullopt;
  }
  return std::move(config).value();
}

int run_config(const std::vector<std::string>& args) {
  auto config = config_input("agent config", args);
  // config_input has already printed the reason, so only the exit code is left to choose.
  if (!config) return args.size() > 1 ? kUsage : kFailed;
  auto core = config->try_to_ordano_config();
  // The failure is labelled with the error's own kind name, unlike the fixed "InputError" used for
  // a config that cannot be read.
  if (!core) return fail("agent config", vesko::agent_error_kind_name(core.error().kind()), core.error().display());
  print_json_line(ordano::config_json(core.value()));
  return 0;
}

int run_workdir(const std::vector<std::string>& args) {
  auto config = config_input("agent workdir", args);
  if (!config) return args.size() > 1 ? kUsage : kFailed;
  auto path = vesko::determine_agent_workspace_dir(*config);
  if (!path) return fail("agent workdir", vesko::agent_error_kind_name(path.error().kind()), path.error().display());
  // A Linux path is a string of bytes that need not be UTF-8, but JSON text must be. The
  // conversion keeps the line valid, at the cost that a path with bad bytes is not printed
  // exactly.
  print_json_line(one_member("path", quenlor::codec::lossy_utf8(path.value().native())));
  return 0;
}

}  // namespace

int run_agent_command(const std::vector<std::string>& args) {
  if (args.empty()) return usage_error("agent", "agent SUBCOMMAND", kAgentUsage);
  const std::string& sub = args[0];
  // The subcommand's name is removed, so args[0] in a runner is its own first argument and an
  // empty list means nothing followed the name.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (sub == "defaults") return run_defaults(rest);
  if (sub == "profile") return run_profile(rest);
  if (sub == "config") return run_config(rest);
  if (sub == "workdir") return run_workdir(rest);
  if (sub == "error") return run_error(rest);
  if (sub == "queue") return run_queue(rest);
  if (sub == "delays") return run_delays(rest);
  if (sub == "session") return run_agent_session(rest);
  return usage_error("agent", "unknown subcommand '" + sub + "'", kAgentUsage);
}

}  // namespace vesko_tool
