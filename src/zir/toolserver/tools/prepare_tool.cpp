/*
 * Applies backtest settings to a script and returns the resulting text without running it. The
 * same JSON object is read twice, once for the tool's own keys and once for the settings beside
 * them. Tickers and watchlist are never resolved here: only the number of tickers and the presence
 * of a watchlist matter, to decide the portfolio semantics.
 */
#include "zir/toolserver/tools/prepare_tool.h"

#include "common/codec/json_value_codec.h"
#include "zir/toolserver/text_rules.h"

namespace zir::toolserver {
namespace prepare_tool_detail {

// The tool's own keys (the settings are read from the same object), under
// the name the reader's messages give the whole record.
struct PrepareArgs {
  std::string script;
  std::optional<TickersInput> tickers;
  std::optional<std::string> watchlist;

  QUENLOR_RECORD(PrepareArgs,
                 QUENLOR_FIELD(script, "script"),
                 QUENLOR_FIELD(tickers, "tickers"),
                 QUENLOR_FIELD(watchlist, "watchlist"))
};

// Returns 0 or 1 so that callers can add it straight to a running count.
std::size_t count_non_blank(std::string_view text) { return text_rules::trim(text).empty() ? 0 : 1; }

}  // namespace prepare_tool_detail

// Handles both forms, a list and comma-separated text. The text "A, ,B," splits into four pieces
// and counts 2. A list item is never split, so "A,B" as one item counts 1, and duplicates count
// each time.
std::size_t TickersInput::count() const {
  std::size_t count = 0;
  if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
    for (const std::string& item : *list) count += prepare_tool_detail::count_non_blank(item);
    return count;
  }
  std::string_view text = std::get<std::string>(value);
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma left, substr takes the whole rest, so the last piece is counted before the
    // loop ends.
    count += prepare_tool_detail::count_non_blank(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return count;
}

PrepareArgs read_prepare_args(const Json& arguments) {
  try {
    if (arguments.is_array()) {
      // The settings stand beside the tool's own keys, so only the object
      // form has a meaning.
      throw quenlor::codec::CodecError(quenlor::codec::ErrorOrigin::Json,
                                       "invalid type: sequence, expected struct PrepareArgs");
    }
    // Each reading gets its own copy of the arguments, so the first cannot disturb the second.
    auto own = quenlor::codec::read_json_value<prepare_tool_detail::PrepareArgs>(Json(arguments));
    PrepareArgs args;
    args.script = std::move(own.script);
    args.tickers = std::move(own.tickers);
    args.watchlist = std::move(own.watchlist);
    args.settings = quenlor::codec::read_json_value<BacktestScriptSettings>(Json(arguments));
    return args;
  } catch (const quenlor::codec::CodecError& error) {
    throw ToolError(error.message());
  }
}

Json run_prepare_tool(const PrepareArgs& args, const ScriptFiles& files) {
  const std::string script = load_script(args.script, files);
  const std::size_t ticker_count = args.tickers ? args.tickers->count() : 0;
  // A watchlist of only whitespace counts as not given.
  const bool watchlist_given = args.watchlist && !text_rules::trim(*args.watchlist).empty();
  const bool portfolio = resolve_portfolio_semantics(args.settings.portfolio_mode, watchlist_given, ticker_count);
  PreparedBacktestScript prepared = prepare_loaded_script(script, args.settings, portfolio);
  Json result = Json::object();
  result["effective_script"] = std::move(prepared.effective_script);
  result["portfolio_semantics"] = prepared.portfolio;
  Json applied = Json::array();
  // The names are moved out, so prepared.applied_settings must not be read after this loop.
  for (std::string& name : prepared.applied_settings) applied.push_back(std::move(name));
  result["applied_settings"] = std::move(applied);
  return result;
}

boost::asio::awaitable<Json> run_prepare_call(Json arguments, const ToolContext& context) {
  const PrepareArgs args = read_prepare_args(arguments);
  const ServerConfig no_config;
  co_return run_prepare_tool(args, ScriptFiles::for_config(context.config != nullptr ? *context.config : no_config));
}

}  // namespace zir::toolserver
