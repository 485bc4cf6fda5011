/*
 * Describes the zir_doctor tool to clients and carries out its calls. A call is decoded into
 * DoctorArgs, the script text is loaded under the server's file rules, the doctor inspects it, and
 * its JSON text is parsed back into a value for the reply. Findings are returned inside the
 * report; exceptions are for calls that could not produce one.
 */
#include "zir/toolserver/tools/doctor_tool.h"

#include <variant>

#include "common/jsonrpc/jsonrpc.h"
#include "zir/doctor/doctor.h"

namespace zir::toolserver {
namespace doctor_tool_detail {

// A null default_value leaves the "default" key out altogether, which differs from advertising a
// default of null.
Json schema_property(std::string_view type, const Json* default_value, std::string_view description) {
  Json property = Json::object();
  property["type"] = std::string(type);
  if (default_value != nullptr) property["default"] = *default_value;
  property["description"] = std::string(description);
  return property;
}

}  // namespace doctor_tool_detail

// The defaults given here only inform the client. The run takes its switches from DoctorArgs, so
// the defaults there and here have to be kept in step.
Json doctor_tool_def() {
  using doctor_tool_detail::schema_property;
  const Json yes = true;
  Json properties = Json::object();
  properties["script"] = schema_property(
      "string", nullptr,
      "Script library name (e.g. \"systems/mtf_resonance_1min_ha\"), file path, or inline ZIR content. Prefer the "
      "library name or path over pasting the script; inline content must be complete, not truncated or elided.");
  properties["title"] = schema_property("string", nullptr, "Short meaningful script title for reports");
  properties["check_missing_stop_loss"] = schema_property(
      "boolean", &yes,
      "Also flag entries opened without any ApplyStop/manual stop-loss protection. Set false to suppress this "
      "informational check for scripts that intentionally manage risk elsewhere.");
  properties["check_missing_backtest_config"] = schema_property(
      "boolean", &yes,
      "Also flag missing best-practice strategy configuration: InitialEquity, commission mode/amount, "
      "TradeScenario, SetTradeDelays, SetPositionSize/PositionSize, MaxOpenPositions, AllowSameBarExit, "
      "previous-bar equity sizing choice, and same-symbol re-entry cooldown. Long/short and rotational scripts "
      "receive additional conditional checks. This toggle does not affect the always-on portfolio.* checks for "
      "ineffective PositionScore/position-sizing declarations.");
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  // Only the script must be given; the title and both switches may be left out.
  schema["required"] = Json::array({"script"});

  Json definition = Json::object();
  definition["name"] = "zir_doctor";
  definition["description"] =
      "Statically inspect an ZIR script for future-function look-ahead bias, stop-loss safety, portfolio-plumbing "
      "correctness, and complete reproducible backtest configuration. The always-on `portfolio.*` rules report "
      "`PositionScore` / `SetPositionSize` declarations the engine silently ignores: sizing overwritten by a later "
      "declaration, zero-share or spsNoChange-only sizing, an array assigned to `PositionSize`, per-entry sizing "
      "that cannot fill (or barely uses) MaxOpenPositions, a constant/zero/unranked PositionScore, and signed scores "
      "that the non-rotational ranker orders by magnitude. The opt-out `config.*` rules report missing settings "
      "(portfolio capacity, position sizing, commissions, trade delays/timing, same-bar behavior, same-symbol "
      "re-entry cooldown).";
  definition["inputSchema"] = std::move(schema);
  return definition;
}

Json run_doctor_tool(const DoctorArgs& args, const ScriptFiles& files) {
  const std::string source = load_script(args.script, files);
  doctor::DoctorOptions options;
  // These three options are fixed for every call and do not appear in the schema; only the two
  // switches below come from the caller.
  options.max_call_depth = 8;
  options.fail_on = doctor::DoctorSeverity::Error;
  options.unknown_as_error = false;
  options.check_missing_stop_loss = args.check_missing_stop_loss;
  options.check_missing_backtest_config = args.check_missing_backtest_config;
  doctor::DoctorResult result = doctor::run_doctor(source, args.title, options);
  // The error case is ruled out first, so that std::get below finds a report.
  if (const auto* error = std::get_if<ZirError>(&result)) throw ToolError(error->text());
  const std::string text = doctor::to_json(std::get<doctor::DoctorReport>(result));
  try {
    // The report arrives as text, and parsing it lets the reply carry a JSON object instead of a
    // quoted string. A parse failure is rethrown as a ToolError with the parser's message as its
    // cause.
    return quenlor::jsonrpc::parse_message(text);
  } catch (const quenlor::jsonrpc::MessageParseError& error) {
    throw ToolError("Failed to convert the doctor report to JSON", error.what());
  }
}

// Nothing is awaited here, so the whole inspection runs in one go once the awaitable is started. A
// default config stands in when the context has none.
boost::asio::awaitable<Json> run_doctor_call(Json arguments, const ToolContext& context) {
  const DoctorArgs args = decode_arguments<DoctorArgs>("zir_doctor", arguments);
  const ServerConfig no_config;
  co_return run_doctor_tool(args, ScriptFiles::for_config(context.config != nullptr ? *context.config : no_config));
}

}  // namespace zir::toolserver
