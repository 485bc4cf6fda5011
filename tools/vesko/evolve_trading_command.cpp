// vesko evolve check | constrain | fitness | prompt | parse-reply | score: the
// formula trading domain of the evolution engine on files and standard
// input, for checking it from outside (see docs/vesko-evolution.md).
//
//   check [FILE]                 the constraint checker of benchmark-relative runs
//   constrain                    the benchmark execution settings over backtest arguments
//   fitness                      a tool result to the metrics of the fitness rules
//   prompt KIND                  the prompt builder's template references
//   parse-reply                  a mutation reply to its ContentPatch
//   score [--config FILE] [--email E --token-env VAR] SCRIPT
//                                one evaluation through the in-process tool server
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "common/async/run_blocking.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "edge.h"
#include "vesko/evolution/domains/zir_trading/zir_trading.h"
#include "zir/backtest/script_objects.h"
#include "zir/functions/library/function_library.h"

namespace vesko_tool {
namespace {

namespace evolution = vesko::evolution;
namespace trading = vesko::evolution::domains::zir_trading;
using evolution::content::EvolveBlockScript;
using evolution::traits::EvaluationMetrics;

// Each subcommand turns its arguments and input into a call of the trading domain and prints the
// answer as one JSON line. Commands whose input is a JSON request go through request_command,
// which reads and decodes it before the command's lambda runs; check, parse-reply and score read
// raw text themselves. Failures return early through usage_error, fail or evaluation_failed, so a
// result line is printed only after the steps before it have passed. Only score needs set-up: it
// installs the script functions and the backtester factory before it evaluates. The table at the
// end ties the names to the functions and is what callers get.
constexpr const char* kTradingUsage =
    "vesko evolve check [FILE] | constrain | fitness | prompt system|user|bug-fix|json-correction | parse-reply | "
    "score [--config FILE] [--email E --token-env VAR] SCRIPT";

// A command whose whole standard input is one request of type T.
template <class T, class Run>
int request_command(const std::string& command, const std::vector<std::string>& args, Run run) {
  // Stray arguments are refused before standard input is read, so a file name given by mistake
  // ends in a usage error instead of a wait for input.
  if (!args.empty()) return usage_error(command, "no arguments (the input on stdin)", kTradingUsage);
  std::string text;
  if (auto failure = read_input(nullptr, text)) return fail(command, "InputError", *failure);
  // Input that does not decode ends the command before run is called. Unlike the read failure
  // above, no message is added at this point.
  std::optional<T> request = read_record<T>(command, text);
  if (!request) return kFailed;
  // The request is handed over by value, so a handler may change it or move its strings out.
  return run(std::move(*request));
}

// Gives fitness and both stages of score the same error kind, distinct from "InputError" and
// "Parse".
int evaluation_failed(const std::string& command, const evolution::error::EvalError& error) {
  return fail(command, "Evaluation", error.display());
}

int check_command(const std::vector<std::string>& args) {
  const std::string command = "evolve check";
  if (args.size() > 1) return usage_error(command, "at most one FILE", kTradingUsage);
  std::string script;
  // A null path selects standard input, as in request_command; otherwise the one argument is the
  // file.
  if (auto failure = read_input(args.empty() ? nullptr : &args[0], script)) {
    return fail(command, "InputError", *failure);
  }
  const std::optional<std::string> violation = evolution::domains::zir_constraints::validate(script);
  // A violation is an answer, not a failure: both outcomes return 0, so a caller has to look at
  // which member is present, "violation" or "ok".
  print_json_line(violation ? one_member("violation", *violation) : one_member("ok", true));
  return 0;
}

struct ConstrainRequest {
  JsonValue arguments;
  std::optional<JsonValue> validation;
  QUENLOR_RECORD(ConstrainRequest,
                 QUENLOR_FIELD(arguments, "arguments").with_default(),
                 QUENLOR_FIELD(validation, "validation"))
  static constexpr bool deny_unknown_fields = true;
};

int constrain_command(const std::vector<std::string>& args) {
  return request_command<ConstrainRequest>("evolve constrain", args, [](ConstrainRequest request) {
    // Edits request.arguments in place; the same object is then printed as the answer.
    trading::apply_benchmark_execution_constraints(request.arguments, request.validation);
    print_json_line(request.arguments);
    return 0;
  });
}

// Only result lacks a default, so {"result":{...}} is enough: it is judged with a default config,
// an empty script and 0.0 for doctor_missing_stop_loss.
struct FitnessRequest {
  JsonValue result;
  trading::ZirTradingConfig config;
  std::string script;
  double doctor_missing_stop_loss = 0.0;
  QUENLOR_RECORD(FitnessRequest,
                 QUENLOR_FIELD(result, "result"),
                 QUENLOR_FIELD(config, "config").with_default(),
                 QUENLOR_FIELD(script, "script").with_default(),
                 QUENLOR_FIELD(doctor_missing_stop_loss, "doctor_missing_stop_loss").with_default())
  static constexpr bool deny_unknown_fields = true;
};

int fitness_command(const std::vector<std::string>& args) {
  const std::string command = "evolve fitness";
  return request_command<FitnessRequest>(command, args, [&](FitnessRequest request) {
    // The script is moved out while result and config are passed from the same request. They are
    // separate members, so the order in which the arguments are evaluated does not matter.
    const auto metrics = trading::fitness_metrics(request.result, request.config,
                                                  EvolveBlockScript(std::move(request.script)),
                                                  request.doctor_missing_stop_loss);
    if (!metrics) return evaluation_failed(command, metrics.error());
    print_json_line(quenlor::codec::to_json_value(metrics.value()));
    return 0;
  });
}

// A program as the prompt commands take it.
struct ProgramInput {
  std::string program;
  EvaluationMetrics metrics;
  QUENLOR_RECORD(ProgramInput,
                 QUENLOR_FIELD(program, "program"),
                 QUENLOR_FIELD(metrics, "metrics").with_default())
  static constexpr bool deny_unknown_fields = true;
};

// The smallest request is {"parent":{"program":"..."}}; the three lists then stay empty.
struct UserPromptRequest {
  ProgramInput parent;
  std::vector<ProgramInput> inspirations;
  std::vector<std::string> areas;
  std::vector<evolution::traits::AttemptRecord> attempts;
  QUENLOR_RECORD(UserPromptRequest,
                 QUENLOR_FIELD(parent, "parent"),
                 QUENLOR_FIELD(inspirations, "inspirations").with_default(),
                 QUENLOR_FIELD(areas, "areas").with_default(),
                 QUENLOR_FIELD(attempts, "attempts").with_default())
  static constexpr bool deny_unknown_fields = true;
};

struct BugFixRequest {
  std::string program;
  std::string error;
  QUENLOR_RECORD(BugFixRequest, QUENLOR_FIELD(program, "program"), QUENLOR_FIELD(error, "error"))
  static constexpr bool deny_unknown_fields = true;
};

struct JsonCorrectionRequest {
  std::string reply;
  std::string parse_error;
  QUENLOR_RECORD(JsonCorrectionRequest, QUENLOR_FIELD(reply, "reply"), QUENLOR_FIELD(parse_error, "parse_error"))
  static constexpr bool deny_unknown_fields = true;
};

// Returns the success code so that each prompt branch can end in a single return.
int print_prompt(std::string prompt) {
  print_json_line(one_member("prompt", std::move(prompt)));
  return 0;
}

int prompt_command(const std::vector<std::string>& args) {
  const std::string command = "evolve prompt";
  // The lambdas below capture the builder by reference, which holds because request_command calls
  // them before it returns.
  const trading::ZirTradingPromptBuilder builder;
  const std::string kind = args.empty() ? std::string() : args[0];
  // With no arguments begin() + 1 would lie past the end, so the range becomes end to end. For
  // {"user", "x"}, kind is "user" and rest is {"x"}, which request_command then refuses.
  const std::vector<std::string> rest(args.empty() ? args.end() : args.begin() + 1, args.end());
  if (kind == "system") {
    // This kind reads no request and so bypasses request_command, which means it must refuse extra
    // arguments itself.
    if (!rest.empty()) return usage_error(command, "evolve prompt system takes no input", kTradingUsage);
    return print_prompt(builder.system_prompt());
  }
  if (kind == "user") {
    return request_command<UserPromptRequest>(command, rest, [&](UserPromptRequest request) {
      std::vector<trading::ZirTradingPromptBuilder::Inspiration> inspirations;
      // Iterates by mutable reference so that programs and metrics are moved, not copied. The
      // order of the request is kept, and its inspirations are not used afterwards.
      for (ProgramInput& each : request.inspirations) {
        inspirations.emplace_back(EvolveBlockScript(std::move(each.program)), std::move(each.metrics));
      }
      return print_prompt(builder.user_prompt(EvolveBlockScript(std::move(request.parent.program)),
                                              request.parent.metrics, inspirations, request.areas,
                                              request.attempts));
    });
  }
  if (kind == "bug-fix") {
    return request_command<BugFixRequest>(command, rest, [&](BugFixRequest request) {
      return print_prompt(builder.bug_fix_prompt(EvolveBlockScript(std::move(request.program)), request.error));
    });
  }
  if (kind == "json-correction") {
    return request_command<JsonCorrectionRequest>(command, rest, [&](JsonCorrectionRequest request) {
      return print_prompt(builder.json_correction_prompt(request.reply, request.parse_error));
    });
  }
  // Reached by an unknown kind and also by a missing one, since kind is then empty and matches no
  // branch.
  return usage_error(command, "evolve prompt system | user | bug-fix | json-correction", kTradingUsage);
}

int parse_reply_command(const std::vector<std::string>& args) {
  const std::string command = "evolve parse-reply";
  if (!args.empty()) return usage_error(command, "no arguments (the reply on stdin)", kTradingUsage);
  std::string reply;
  if (auto failure = read_input(nullptr, reply)) return fail(command, "InputError", *failure);
  // The reply is passed on exactly as read, not wrapped in a JSON request, because parse_response
  // itself has to cope with the raw text.
  const auto patch = trading::ZirTradingPromptBuilder().parse_response(reply);
  if (!patch) return fail(command, "Parse", patch.error().display());
  print_json_line(quenlor::codec::to_json_value(patch.value()));
  return 0;
}

int score_command(const std::vector<std::string>& args) {
  const std::string command = "evolve score";
  Flags flags;
  if (auto message = parse_flags(args, {"--config", "--email", "--token-env"}, "", flags)) {
    return usage_error(command, *message, kTradingUsage);
  }
  if (flags.positional.size() != 1) return usage_error(command, "evolve score takes one SCRIPT", kTradingUsage);
  // A null pointer means the flag was not given.
  const std::string* email = flags.get("--email");
  const std::string* token_variable = flags.get("--token-env");
  // True when exactly one of the two is missing: with --email alone it compares false with true
  // and stops. Both or neither pass, so testing email alone is enough further down.
  if ((email == nullptr) != (token_variable == nullptr)) {
    return usage_error(command, "--email and --token-env go together", kTradingUsage);
  }
  // Stays at its defaults unless --config is given.
  trading::ZirTradingConfig config;
  if (const std::string* path = flags.get("--config")) {
    std::string text;
    if (auto failure = read_input(path, text)) return fail(command, "InputError", *failure);
    std::optional<trading::ZirTradingConfig> read = read_record<trading::ZirTradingConfig>(command, text);
    if (!read) return kFailed;
    config = std::move(*read);
  }
  std::string script;
  if (auto failure = read_input(&flags.positional[0], script)) return fail(command, "InputError", *failure);

  std::shared_ptr<trading::ZirMcpCredentials> provider;
  if (email != nullptr) {
    // The flag carries a variable's name, so the token itself is not on the command line, and the
    // error below names only the variable. Just an unset variable is refused here; one set to an
    // empty string gives an empty token.
    const char* token = std::getenv(token_variable->c_str());
    if (token == nullptr) return fail(command, "InputError", "the token variable " + *token_variable + " is not set");
    provider = std::make_shared<trading::FixedZirCredentials>(trading::Credentials{*email, token});
  }
  // The tools run scripts: every built-in function, and `new Backtester()`.
  zir::install_function_library();
  zir::install_backtester_factory();
  // Only one arm of the conditional runs, so config is moved once. Without both credential flags
  // provider is null and the plain constructor is used.
  const trading::ZirTradingEvaluator evaluator =
      provider ? trading::ZirTradingEvaluator::with_credentials(std::move(config), provider)
               : trading::ZirTradingEvaluator(std::move(config));
  const EvolveBlockScript candidate(std::move(script));
  // There are two layers to the result: an error means the check could not be completed and fails
  // the command, while a false value is a verdict on the script and is printed.
  const auto valid = quenlor::async::run_blocking(evaluator.quick_validate(candidate));
  if (!valid) return evaluation_failed(command, valid.error());
  JsonValue out = JsonValue::object();
  out["quick_valid"] = valid.value();
  // Set up front so that the key is present in either case: a rejected script prints "quick_valid"
  // false with "metrics" null and still returns 0.
  out["metrics"] = nullptr;
  // The full evaluation runs only for a script that passed the quick check. If it fails, the
  // partly filled answer is dropped and only the error is reported.
  if (valid.value()) {
    const auto metrics = quenlor::async::run_blocking(evaluator.evaluate(candidate));
    if (!metrics) return evaluation_failed(command, metrics.error());
    out["metrics"] = quenlor::codec::to_json_value(metrics.value());
  }
  print_json_line(out);
  return 0;
}

// A new subcommand needs a row here to be reachable, and its usage text belongs in kTradingUsage.
constexpr EvolveSubcommand kTradingSubcommands[] = {
    {"check", check_command},   {"constrain", constrain_command},     {"fitness", fitness_command},
    {"prompt", prompt_command}, {"parse-reply", parse_reply_command}, {"score", score_command},
};

}  // namespace

// The span does not own the rows; it stays valid because the table has static storage.
std::span<const EvolveSubcommand> evolve_trading_subcommands() { return kTradingSubcommands; }

}  // namespace vesko_tool
