// libFuzzer target for what the formula trading domain reads from models,
// tool servers and settings files. The first byte picks the reader; the rest
// is the text.
//   0: a candidate script through the constraint checker: one of its two
//      texts or nothing, the same each time, the parse text exactly when the
//      script does not parse.
//   1: a mutation reply through parse_response: a patch that writes and reads
//      back, or one of the reader's failures; the prompts made from the text
//      are whole references or carry "{}".
//   2: a tool server's response (JSON text) through the client's reading and
//      the fitness rules under each objective, and the parent prompt made from
//      the metrics they give.
//   3: the domain settings: what reads writes text that reads back to the
//      same settings, and their benchmark execution settings apply once.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codec/codec_error.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "vesko/evolution/domains/zir_constraints.h"
#include "vesko/evolution/domains/zir_trading/config.h"
#include "vesko/evolution/domains/zir_trading/fitness.h"
#include "vesko/evolution/domains/zir_trading/prompt_builder.h"
#include "vesko/evolution/domains/zir_trading/tool_call.h"
#include "zir/parser/parser.h"

namespace {

namespace trading = vesko::evolution::domains::zir_trading;
using quenlor::codec::JsonValue;
using vesko::evolution::content::EvolveBlockScript;

void check(bool condition) {
  if (!condition) std::abort();
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

void check_script(std::string_view text) {
  const std::optional<std::string> result = vesko::evolution::domains::zir_constraints::validate(text);
  check(result == vesko::evolution::domains::zir_constraints::validate(text));
  const bool parses = zir::parse_statements(text).ok();
  if (!result) {
    check(parses);
    return;
  }
  const bool parse_text = starts_with(*result, "Benchmark-relative ZIR must parse completely: Parsing ");
  check(parse_text == !parses);
  check(parse_text || starts_with(*result, "Benchmark-relative evaluation owns execution settings: "));
}

void check_reference(const std::string& prompt, std::string_view name) {
  const std::string prefix = "@@quenlor-template:" + std::string(name) + " ";
  check(starts_with(prompt, prefix));
  const std::string vars = prompt.substr(prefix.size());
  try {
    check(quenlor::codec::read_json_text<JsonValue>(vars).is_object());
  } catch (const quenlor::codec::CodecError&) {
    std::abort();
  }
}

void check_reply(std::string_view text) {
  const trading::ZirTradingPromptBuilder builder;
  const auto patch = builder.parse_response(text);
  if (patch.ok()) {
    const std::string written = quenlor::codec::to_json_text(patch.value());
    check(quenlor::codec::read_json_text<vesko::evolution::traits::ContentPatch>(written) == patch.value());
  } else {
    const std::string& failure = patch.error().text();
    check(patch.error().kind() == vesko::evolution::error::ParseErrorKind::InvalidJson ||
          failure == R"(expected {"blocks": {...}} or {"code": "..."})" ||
          (starts_with(failure, "blocks.") && failure.ends_with(" must be a string")));
  }
  check_reference(builder.json_correction_prompt(text, "parse error"), trading::kJsonCorrectionTemplate);
  check_reference(builder.bug_fix_prompt(EvolveBlockScript(std::string(text)), text), trading::kBugFixTemplate);
}

void check_metrics(const vesko::evolution::traits::EvaluationMetrics& metrics, const EvolveBlockScript& script) {
  check(metrics.success && !metrics.error);
  check(metrics.metrics.at("evaluation_engine_version") == 5.0);
  check(metrics.artifacts.count("closed_trades_by_symbol") == 1 && metrics.artifacts.count("evaluation_context") == 1);
  const trading::ZirTradingPromptBuilder builder;
  std::vector<trading::ZirTradingPromptBuilder::Inspiration> inspirations;
  inspirations.emplace_back(EvolveBlockScript("other"), metrics);
  check_reference(builder.user_prompt(script, metrics, inspirations, {}, {}), trading::kUserTemplate);
}

void check_response(std::string_view text) {
  std::optional<JsonValue> response;
  try {
    response = quenlor::codec::read_json_text<JsonValue>(text);
  } catch (const quenlor::codec::CodecError&) {
    return;
  }
  const auto result = trading::read_tool_response(response);
  // A response may also be the tool's result itself: both are tried.
  const JsonValue& value = result.ok() ? result.value() : *response;
  const EvolveBlockScript script("# === EVOLVE-BLOCK: a ===\nBuy = 1;\n# === END EVOLVE-BLOCK ===\n");
  for (const char* validation : {"", "{}", R"({"fitness_objective":"benchmark_relative"})",
                                 R"({"fitness_objective":"benchmark_relative_v2"})"}) {
    trading::ZirTradingConfig config;
    if (*validation != '\0') config.validation = quenlor::codec::read_json_text<JsonValue>(validation);
    const auto metrics = trading::fitness_metrics(value, config, script, 1.0);
    if (metrics.ok()) check_metrics(metrics.value(), script);
  }
}

void check_settings(std::string_view text) {
  trading::ZirTradingConfig config;
  try {
    config = quenlor::codec::read_json_text<trading::ZirTradingConfig>(text);
  } catch (const quenlor::codec::CodecError&) {
    return;
  }
  const std::string written = quenlor::codec::to_json_text(config);
  check(quenlor::codec::read_json_text<trading::ZirTradingConfig>(written) == config);
  JsonValue arguments = JsonValue::object();
  arguments["max_short_positions"] = 2;
  trading::apply_benchmark_execution_constraints(arguments, config.validation);
  JsonValue again = arguments;
  trading::apply_benchmark_execution_constraints(again, config.validation);
  check(again == arguments);
  check(arguments.contains("max_short_positions") != trading::is_benchmark_relative(config.validation));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: check_script(text); break;
    case 1: check_reply(text); break;
    case 2: check_response(text); break;
    default: check_settings(text); break;
  }
  return 0;
}
