// The evolution sessions' exit step and the developer operations of
// `quenlor dev evolution` (the command rows: app/commands/strategy).
#include <nlohmann/json.hpp>

#include "app/evolution/batches.h"
#include "app/evolution/create_session.h"
#include "app/evolution/dialogue.h"
#include "app/evolution/finalization.h"
#include "app/evolution/mutation_engine.h"
#include "app/evolution/restore.h"
#include "app/evolution/sessions.h"
#include "app/evolution/stats.h"
#include "app/evolution/steps.h"
#include "app/shell/app_error.h"
#include "app/shell/command_args.h"
#include "app/shell/commands.h"
#include "app/shell/services.h"
#include "common/codec/json_value_codec.h"

namespace quenlor::app::evolution {
namespace {

// Runs configure_zir_evaluation on a bare configuration, without the folders and the snapshot that
// build_zir_config adds. The reply shows both windows: for 2024-01-01 to 2024-04-10 and the
// default fraction, "fitEnd" is 2024-03-21 while the end date in "evaluationConfig" stays
// 2024-04-10.
JsonValue configure_op(const JsonValue& line) {
  std::optional<ZirEvaluationConfigDto> saved;
  // A null "config" counts as none given, which leaves the defaults in force.
  if (const auto found = line.find("config"); found != line.end() && !found->is_null()) {
    saved = dev_line_member<ZirEvaluationConfigDto>(line, "config");
  }
  const auto align = line.find("align");
  ZirTradingConfig base;
  base.provider = "vesko";
  // The type test precedes the conversion because reading another JSON type as a boolean throws;
  // "align": 1 therefore counts as false.
  ZirEvaluationSetup setup =
      configure_zir_evaluation(std::move(base), std::move(saved), align != line.end() && align->is_boolean() && *align);
  JsonValue out = JsonValue::object();
  out["fitStart"] = setup.config.start_date;
  out["fitEnd"] = setup.config.end_date;
  out["holdout"] = setup.holdout ? codec::to_json_value(*setup.holdout) : JsonValue(nullptr);
  out["windowAlignment"] = setup.window_alignment ? *setup.window_alignment : JsonValue(nullptr);
  out["evaluationConfig"] = codec::to_json_value(setup.evaluation_config);
  return out;
}

}  // namespace

// Picks the operation by exact name. Each branch returns its own reply, so the throw at the end is
// reached only by a name that matched nothing.
JsonValue evolution_dev_op(const JsonValue& line) {
  const auto op = dev_line_member<std::string>(line, "op");
  JsonValue out = JsonValue::object();
  if (op == "configure") return configure_op(line);
  if (op == "blocks") {
    out["script"] = blocks_to_evolve_script(dev_line_member<std::vector<BlockifyItem>>(line, "items"));
    return out;
  }
  if (op == "wrap") {
    out["script"] = wrap_single_evolve_block(dev_line_member<std::string>(line, "name"),
                                             dev_line_member<std::string>(line, "code"));
    return out;
  }
  if (op == "blockify_reply") {
    auto read =
        read_blockify_reply(dev_line_member<std::string>(line, "reply"), dev_line_member<std::string>(line, "code"));
    // An unreadable reply is a normal result here: the object carries either "script" or "error",
    // not both.
    if (read.script) {
      out["script"] = *read.script;
    } else {
      out["error"] = read.error;
    }
    return out;
  }
  if (op == "finalization_path") {
    // Only computes the path; no file is read or created.
    out["path"] =
        finalization_path(dev_line_member<std::string>(line, "home"), dev_line_member<std::string>(line, "sessionId"))
            .string();
    return out;
  }
  if (op == "truncate") {
    out["text"] = truncate(dev_line_member<std::string>(line, "text"), dev_line_member<std::uint64_t>(line, "n"));
    return out;
  }
  if (op == "parse_error") {
    const auto found = extract_parse_error(dev_line_member<std::string>(line, "prompt"));
    // The key is present even when no parse error was found, with null as its value.
    out["parseError"] = found ? JsonValue(*found) : JsonValue(nullptr);
    return out;
  }
  if (op == "qualifies") {
    out["qualifies"] =
        qualifies_enhancement(dev_line_member<vesko::evolution::traits::EvaluationMetrics>(line, "metrics"));
    return out;
  }
  throw AppError("unknown op " + op);
}

void install_evolution_sessions(AppServices& services) {
  // Only registers the shutdown; it runs when the exit participants are called. The App argument
  // goes unused because the shutdown call takes none. A second installation would add a second
  // entry.
  services.exit_participants.push_back(
      {ExitPhase::evolution_sessions, "evolution sessions",
       [](App&) -> boost::asio::awaitable<void> { co_await vazozizuvir_shutdown_all(); }});
}

}  // namespace quenlor::app::evolution
