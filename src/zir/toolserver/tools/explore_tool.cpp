/*
 * Decodes the arguments, prepares the universe run, explores its tickers with one new interpreter
 * and wraps the rows in the result. Bad arguments are refused before any run is prepared.
 */
#include "zir/toolserver/tools/explore_tool.h"

#include "common/codec/read_rules.h"
#include "zir/toolserver/tools/tool_runs.h"
#include "zir/toolserver/tools/universe_run.h"

namespace zir::toolserver {

ExploreArgs read_explore_args(const Json& arguments) {
  if (arguments.is_object()) {
    using Traits = quenlor::codec::RecordTraits<ExploreArgs>;
    for (const auto& member : arguments.items()) {
      // find() returns the field count for an unknown key. The first such key ends the call; an
      // array has no keys and goes straight to the decoder.
      if (Traits::find(member.key()) != Traits::size) continue;
      throw ToolError("Invalid arguments for zir_explore", "unknown field `" + member.key() + "`, expected " +
                                                               quenlor::codec::expected_names(Traits::wire_keys));
    }
  }
  return decode_arguments<ExploreArgs>("zir_explore", arguments);
}

boost::asio::awaitable<Json> run_explore_call(Json arguments, const ToolContext& context) {
  const ExploreArgs args = read_explore_args(arguments);
  UniverseRun run = co_await prepare_universe_run(args, context);
  std::unique_ptr<ZirInterpreter> interpreter = new_interpreter(run.provider, context);
  Json rows = explore_rows(*interpreter, run.source, run.tickers, run.bar_size, run.start, run.end, run.workers);
  Json result = Json::object();
  result["data"] = std::move(rows);
  // Counts the tickers of the run, including those that gave no rows.
  result["ticker_count"] = run.tickers.size();
  co_return result;
}

}  // namespace zir::toolserver
