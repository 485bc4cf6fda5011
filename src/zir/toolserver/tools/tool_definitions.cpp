/*
 * Builds the JSON descriptions that tell a client which tools exist and what arguments they take;
 * no tool is run and no argument is checked here. The public functions follow one path: fill a
 * properties object with prop, then hand it to definition, which wraps it with the tool's name,
 * description and list of required arguments. They return a fresh object on each call and share
 * only constant lists of allowed values. Members are inserted in the order clients are meant to
 * see them, so reordering statements changes the published text. A "default" or limit written here
 * is only advertised, so it has to agree with what the tool itself does.
 */
#include "zir/toolserver/tools/tool_definitions.h"

#include <initializer_list>
#include <string_view>
#include <utility>

namespace zir::toolserver {
namespace tool_definitions_detail {

// Copies each view into a string owned by the array, so the items need not outlive the call. Order
// and duplicates are kept. An empty list gives an empty array, not null, which matters to
// definition: null leaves "required" out, while an empty array would be published as it is.
Json text_list(std::initializer_list<std::string_view> items) {
  Json list = Json::array();
  for (std::string_view item : items) list.push_back(std::string(item));
  return list;
}

// {"type": type}, then the given members in order.
Json prop(std::string_view type, std::initializer_list<std::pair<std::string_view, Json>> members = {}) {
  // "type" goes in first so that it leads the published property. The members follow through
  // operator[], so a repeated key would overwrite the earlier value, and a member named "type"
  // would replace the one set here. For example, prop("number", {{"default", 4}}) gives {"type":
  // "number", "default": 4}.
  Json property = Json::object();
  property["type"] = std::string(type);
  // The elements of an initializer_list are const, so the value is copied here even when the
  // caller moved it into the list. The std::move at the call sites saves the copy into the list,
  // not this one.
  for (const auto& [key, value] : members) property[std::string(key)] = value;
  return property;
}

// The element schema for arrays of plain strings, passed as "items" wherever a tool takes a list
// of symbols or ids.
Json string_items() { return prop("string"); }

// Where the schema lists "required" before "properties" (the universe
// tools), clients see it in that order.
enum class RequiredPlace { AfterProperties, BeforeProperties };

// Wraps the properties into a complete tool entry: name, description, then inputSchema of type
// object. Passing nullptr as required makes it a null Json, and the schema then has no "required"
// member at all, which is how a tool says that it can be called without arguments. The place
// argument changes only the position of "required", not its meaning.
Json definition(std::string_view name, std::string_view description, Json properties, Json required,
                RequiredPlace place = RequiredPlace::AfterProperties) {
  Json schema = Json::object();
  schema["type"] = "object";
  // The place matches one of the two checks, so "required" is written at most once. The list is
  // copied here and moved in the later check; that move cannot touch this case because its own
  // test on the place fails.
  if (place == RequiredPlace::BeforeProperties && !required.is_null()) schema["required"] = required;
  schema["properties"] = std::move(properties);
  if (place == RequiredPlace::AfterProperties && !required.is_null()) schema["required"] = std::move(required);
  Json tool = Json::object();
  tool["name"] = std::string(name);
  tool["description"] = std::string(description);
  tool["inputSchema"] = std::move(schema);
  return tool;
}

// These lists are built at run time during static initialization, and the tool functions copy from
// them. Those functions must therefore not be called from the initializer of a static object in
// another source file, where these lists may not have been constructed yet. Using one list in
// several tools keeps their allowed values the same, so an edit here changes the schema of each
// tool that names it.
const Json kPortfolioModes = text_list({"auto", "single", "portfolio"});
const Json kPortfolioRanks = text_list({"roc_60", "ema_spread", "rsi_14", "script"});
const Json kTradeScenarios =
    text_list({"current_bar_close_stops_intraday", "current_bar_close_stops_close", "next_bar_open_stops_intraday",
               "next_bar_open_stops_next_open"});
const Json kMarginModes = text_list({"auto", "broker_preview", "full_notional"});

// Being constexpr views of literals, these two texts have no initialization order to care about,
// unlike the Json lists above. They are turned into std::string where they are used, because a
// Json value or a concatenation needs one.
constexpr std::string_view kScriptDescription = "Script library name, file path, or inline ZIR content";
// Starts with a space because callers put it straight after a colon: "Index id to scan:" plus this
// tail reads "Index id to scan: a standard index (...)". Dropping the space would join the words
// in each tool that uses it.
constexpr std::string_view kIndexDescriptionTail =
    " a standard index (sp500, nasdaq100, dow30, russell2000) or a custom index defined via zir_define_index. "
    "Resolved through the data provider's load_index API. Mutually exclusive with watchlist/tickers.";

// The provider options every market-data tool takes, in their published order.
void add_provider_options(Json& properties) {
  // Writes into the caller's object, so the position of the call decides where these options
  // appear; the callers make it last. It would also replace a data_dir set earlier, which is why
  // the backtest tool, whose data_dir has a description, does not call it.
  properties["data_dir"] = prop("string");
  properties["tws_host"] = prop("string");
  properties["tws_pub_port"] = prop("number");
  properties["tws_cmd_port"] = prop("number");
  properties["tws_cache_dir"] = prop("string");
}

// The universe, dates and run options shared by scan and explore.
Json universe_run_properties(std::string_view title_description, std::string_view index_description) {
  // The two description views may point into temporaries of the caller, such as a concatenated
  // index text. That holds because they are copied into strings before this function returns;
  // keeping the views any longer would leave them dangling.
  Json properties = Json::object();
  properties["script"] = prop("string");
  properties["title"] = prop("string", {{"description", std::string(title_description)}});
  properties["index"] = prop("string", {{"description", std::string(index_description)}});
  // That index, watchlist and tickers exclude each other is said only in the descriptions. The
  // schema has no rule for it, and none of the three is in the required list, so a request with
  // two of them, or with none, still matches the schema.
  properties["watchlist"] =
      prop("string", {{"description", "User-defined watchlist id (mutually exclusive with index/tickers)"}});
  properties["tickers"] = prop("array", {{"items", string_items()}});
  properties["start_date"] = prop("string");
  properties["end_date"] = prop("string");
  // The timeframe and provider defaults are repeated as literals in the backtest, optimize,
  // analyze and minimum capital tools. Changing a default for the server means changing it in each
  // of those places, or the tools will advertise different ones.
  properties["timeframe"] = prop("string", {{"default", "daily"}});
  properties["provider"] = prop("string", {{"default", "vesko"}});
  properties["max_workers"] = prop("number", {{"default", 4}});
  add_provider_options(properties);
  return properties;
}

}  // namespace tool_definitions_detail

using tool_definitions_detail::add_provider_options;
using tool_definitions_detail::definition;
using tool_definitions_detail::kIndexDescriptionTail;
using tool_definitions_detail::kMarginModes;
using tool_definitions_detail::kPortfolioModes;
using tool_definitions_detail::kPortfolioRanks;
using tool_definitions_detail::kScriptDescription;
using tool_definitions_detail::kTradeScenarios;
using tool_definitions_detail::prop;
using tool_definitions_detail::RequiredPlace;
using tool_definitions_detail::string_items;
using tool_definitions_detail::text_list;
using tool_definitions_detail::universe_run_properties;

// The largest schema: universe and dates first, then capital and futures margin, provider options,
// the validation block, costs and leverage, and last the form settings for positions and trade
// timing. Only script, title and the two dates are required. Several optional settings publish no
// "default" because leaving them out means that the script's own value stands, which a fixed
// number would misstate.
Json backtest_tool_def() {
  Json properties = Json::object();
  properties["script"] = prop("string", {{"description", std::string(kScriptDescription)}});
  properties["title"] = prop(
      "string", {{"description",
                  "Short meaningful dashboard title to reuse when opening the strategy dashboard in the UI, for "
                  "example 'Trend Strategy' or 'v5 Momentum Strategy'"}});
  // No enum is possible here, since custom indexes can be defined while the server is in use. The
  // ids of the standard ones are therefore given in the text.
  properties["index"] = prop("string", {{"description", "Index id to backtest:" + std::string(kIndexDescriptionTail)}});
  properties["watchlist"] = prop(
      "string", {{"description",
                  "User-defined watchlist ID (custom or day_trading; mutually exclusive with index/tickers). "
                  "Day-trading watchlists are auto-detected and backtested as a dynamic per-session universe."}});
  properties["tickers"] = prop(
      "array", {{"items", string_items()}, {"description", "Ticker symbols (mutually exclusive with index/watchlist)"}});
  properties["start_date"] = prop("string");
  properties["end_date"] = prop("string");
  properties["timeframe"] = prop("string", {{"default", "daily"}});
  properties["provider"] = prop("string", {{"default", "vesko"}});
  // The default is what a run without the argument starts with: the
  // backtester's 100000, unless the script sets InitialEquity itself.
  properties["initial_capital"] = prop(
      "number", {{"default", 100000},
                 {"description",
                  "Starting equity, written as InitialEquity. When omitted, the script's own "
                  "SetOption(\"InitialEquity\", ...) stands, else the backtester's default of 100000."}});
  // The enum is a copy of the shared list, so the minimum capital tool offers the same modes. The
  // default has to stay one of the listed values, or clients that validate defaults would find the
  // schema at odds with itself.
  properties["futures_margin_mode"] = prop(
      "string", {{"enum", kMarginModes},
                 {"default", "auto"},
                 {"description",
                  "auto uses current broker what-if initial margin when available, otherwise explicitly reports "
                  "full-notional fallback; broker_preview requires a valid preview; full_notional disables preview. "
                  "A preview is frozen for all folds and is not historical margin."}});
  properties["margin_account"] = prop(
      "string", {{"description",
                  "Optional broker account for read-only futures what-if margin preview; no live order is placed."}});
  properties["capital_currency"] = prop(
      "string", {{"default", "USD"},
                 {"description",
                  "Strategy capital denomination; must match futures contract currency. Account margin previews can "
                  "be normalized using an explicit current broker FX rate retained in provenance; historical prices "
                  "are not FX-converted."}});
  {
    // The inner block limits the life of margin_config, which is moved from when the property is
    // built, so later code cannot use the emptied object by mistake. "decisions" is declared as an
    // object with no members listed, so the schema accepts whatever an earlier run recorded, and
    // both fields must be sent for the frozen config to match.
    Json margin_config = Json::object();
    margin_config["capital_currency"] = prop("string");
    margin_config["decisions"] = prop("object");
    properties["futures_margin_config"] = prop(
        "object", {{"description",
                    "Frozen execution_config.futures_margin_config from a prior run. Reuses recorded snapshots (null "
                    "decisions preserve full-notional) without a new broker query. Must cover every futures ticker "
                    "and match capital/account currency."},
                   {"properties", std::move(margin_config)},
                   {"required", text_list({"capital_currency", "decisions"})}});
  }
  // The provider options are written out here instead of through add_provider_options because
  // data_dir needs a description of its two meanings. An option added to that helper has to be
  // added here by hand as well.
  properties["data_dir"] =
      prop("string", {{"description", "CSV data dir (provider=csv) or cache dir (provider=vesko)"}});
  properties["tws_host"] = prop("string");
  properties["tws_pub_port"] = prop("number");
  properties["tws_cmd_port"] = prop("number");
  properties["tws_cache_dir"] = prop("string");
  {
    // Most fields here carry a type alone, and the values they accept are listed in the
    // description of the whole block below. Only fitness_objective has an enum, so a misspelt
    // validation_mode or wf_scheme still matches the schema. The score weights such as w_cv are
    // named in that description without being declared; JSON Schema lets them through because
    // additionalProperties is not set to false.
    Json validation = Json::object();
    validation["validation_mode"] = prop("string");
    validation["holdout_fraction"] = prop("number");
    validation["wf_folds"] = prop("number");
    validation["wf_scheme"] = prop("string");
    validation["regime_segmentation"] = prop("boolean");
    validation["benchmark_mode"] = prop("string");
    validation["min_trades"] = prop("number");
    validation["cost_sensitivity"] = prop("boolean");
    validation["commission_bps"] = prop("number");
    validation["slippage_bps"] = prop("number");
    validation["num_trials"] = prop("number");
    validation["fitness_objective"] =
        prop("string", {{"enum", text_list({"robust_score", "benchmark_relative", "benchmark_relative_v2"})}});
    // Publishes false explicitly, so a client can tell that warmup has to be asked for. The other
    // fields of this block carry no default, and their absence is left to the tool to interpret.
    validation["indicator_warmup"] = prop("boolean", {{"default", false}});
    validation["benchmark_symbol"] = prop(
        "string", {{"description", "Explicit daily buy-and-hold reference symbol for benchmark_relative fitness"}});
    properties["validation"] = prop(
        "object",
        {{"description",
          "Robustness Protocol config. Omit for a single-window backtest. Fields: validation_mode "
          "(single|holdout|walk_forward), holdout_fraction, wf_folds, wf_scheme (rolling|anchored), "
          "regime_segmentation, benchmark_mode (spy|point_in_time_equal_weight|static_ticker_equal_weight|none_with_"
          "reason), min_trades, cost_sensitivity, commission_bps, slippage_bps, num_trials, plus robust_score weights "
          "(w_cv,w_wf,w_regime,p_dd,p_trades,p_cost,p_deflate). For dynamic intraday day-trading watchlists, request "
          "validation_mode=single and benchmark_mode=none_with_reason; incompatible deeper validation is normalized "
          "by the tool."},
         {"properties", std::move(validation)}});
  }
  // Zero is a valid, explicit choice and differs from leaving the argument out: an omitted value
  // sends the tool to script costs or broker estimates, as the text says. Publishing a default of
  // 0 would blur the two. The conflict with the bps fields of the validation block is stated only
  // in words, so the schema does not catch a request that sends both.
  properties["commission_per_contract"] = prop(
      "number", {{"minimum", 0},
                 {"description",
                  "Commission per futures contract per order side, in contract/capital currency. Overrides script "
                  "costs; incompatible with validation bps overrides. If omitted, explicit script costs or valid "
                  "broker estimates are required for futures; no silent zero-cost default."}});
  // The lower bound excludes zero itself, so 0 fails and 0.5 passes. By the formulas in the text,
  // a factor of 2 gives AccountMargin 100 / 2 = 50 and ShortMargin 100 + 50 = 150. A factor of 0.5
  // is raised to 1 inside max, giving 100 and 200, so factors under one shrink positions without
  // asking for margin above the full amount.
  properties["leverage"] = prop(
      "number", {{"exclusiveMinimum", 0},
                 {"description",
                  "Scale stock/ETF strategy position sizes by this finite factor. AccountMargin becomes 100 / "
                  "max(factor, 1) and ShortMargin becomes 100 + 100 / max(factor, 1). Applied after authoritative "
                  "form settings; futures/options are rejected. This is a sizing target, not guaranteed constant "
                  "exposure."}});
  // The unit is percent, not a fraction: 6 is six percent a year, while 0.06 would match the
  // schema too and mean six hundredths of a percent. The example in the text is there to prevent
  // that mix-up.
  properties["margin_rate"] = prop(
      "number", {{"minimum", 0},
                 {"description",
                  "Finite annual margin financing rate in percent (for example 6 means 6% per year). Overrides "
                  "MarginRate; omitted preserves script financing, defaulting to zero."}});
  // The default depends on whether leverage was sent, which a single "default" member cannot
  // express, so it is given only in the description. Both limits are inclusive: 0 and 100 are
  // accepted.
  properties["long_maintenance_margin"] = prop(
      "number", {{"minimum", 0},
                 {"maximum", 100},
                 {"description",
                  "Long maintenance requirement as equity percent of market value. Defaults to 25 when leverage is "
                  "supplied; otherwise preserves script setting. Zero disables long maintenance checks."}});
  {
    // The accepted values are zero, or more than 100, a set with a gap that one minimum cannot
    // describe; hence two alternatives under anyOf. So 0 and 130 pass, while 50 and exactly 100
    // fail. The percentage counts the sale proceeds, which is why meaningful requirements lie
    // above 100, and zero is kept as the switch that turns the check off.
    Json zero = Json::object();
    zero["const"] = 0;
    Json above_hundred = Json::object();
    above_hundred["exclusiveMinimum"] = 100;
    properties["short_maintenance_margin"] = prop(
        "number", {{"anyOf", Json::array({std::move(zero), std::move(above_hundred)})},
                   {"description",
                    "Short maintenance collateral as percent of market value, including sale proceeds. Defaults to "
                    "130 when leverage is supplied; otherwise preserves script setting. Zero disables short "
                    "maintenance checks."}});
  }
  properties["portfolio_mode"] =
      prop("string", {{"enum", kPortfolioModes},
                      {"description", "Resolve shared-capital portfolio behavior from the submitted config form"},
                      {"default", "auto"}});
  // One is the smallest accepted value for the three position limits, so zero cannot be used to
  // forbid a side or to mean unlimited. Leaving the argument out is the way to set no limit from
  // the form.
  properties["max_positions"] = prop(
      "integer", {{"minimum", 1}, {"description", "Authoritative MaxOpenPositions value (single mode is capped at one)"}});
  properties["max_long_positions"] = prop("integer", {{"minimum", 1}});
  properties["max_short_positions"] = prop("integer", {{"minimum", 1}});
  // A percent of equity, above 0 and up to 100 inclusive, so a quarter of equity is 25 and not
  // 0.25.
  properties["position_size_pct"] =
      prop("number",
           {{"exclusiveMinimum", 0}, {"maximum", 100}, {"description", "Authoritative SetPositionSize percent of equity"}});
  properties["portfolio_rank"] =
      prop("string", {{"enum", kPortfolioRanks}, {"description", "Deterministic PositionScore policy for portfolio runs"}});
  // The backtest runner reports an error for benchmark_relative fitness without an authoritative
  // trade_scenario and trade_delay_bars. Neither publishes a default, so a client asking for that
  // fitness has to send both.
  properties["trade_scenario"] = prop("string", {{"enum", kTradeScenarios}});
  // Zero is allowed and is not the same as omitting the argument: an explicit 0 is a value to
  // apply to all four signal kinds.
  properties["trade_delay_bars"] =
      prop("integer", {{"minimum", 0}, {"description", "Apply the same explicit delay to Buy/Sell/Short/Cover"}});
  properties["allow_same_bar_exit"] = prop("boolean");
  properties["use_prev_bar_equity_for_pos_sizing"] = prop("boolean");
  properties["same_symbol_reentry_delay_bars"] = prop(
      "integer",
      {{"minimum", 0},
       {"description", "Portfolio-engine cooldown after any exit before the same ticker may re-enter"}});
  return definition(
      "zir_backtest",
      "Run a backtest using an ZIR script. Futures use symbol-index contract multipliers for P&L and current broker "
      "margin previews for sizing when available; full-notional fallback is disclosed in futures_margin. Form-backed "
      "strategy settings are applied deterministically after the submitted script, so explicit tool arguments "
      "override conflicting in-script options. Optionally runs a scientific Robustness Protocol via the `validation` "
      "block. The result starts with data_coverage: requested bounds, actual first/last portfolio timeline bars, and "
      "bar_count. Use it to inspect observed coverage; it does not certify per-symbol or gap-free data.",
      std::move(properties), text_list({"script", "title", "start_date", "end_date"}));
}

// Takes the form settings of the backtest tool but no dates, provider or data options, and needs
// only the script, because its result is a script text and not a run. A form field added to the
// backtest tool usually belongs here too, or the prepared script would lack that setting. The two
// bps costs are top-level arguments here, whereas the backtest tool takes them inside its
// validation block.
Json prepare_backtest_script_tool_def() {
  Json properties = Json::object();
  properties["script"] = prop("string", {{"description", std::string(kScriptDescription)}});
  {
    // Built by hand because prop always writes a "type", and this argument has two. An array and a
    // string can never both match, so oneOf accepts exactly ["AAPL", "MSFT"] or "AAPL,MSFT" and
    // rejects a number.
    Json tickers = Json::object();
    tickers["description"] =
        "Ticker array or comma-separated ticker string from the config form, used to resolve portfolio_mode=auto";
    tickers["oneOf"] = Json::array({prop("array", {{"items", string_items()}}), prop("string")});
    properties["tickers"] = std::move(tickers);
  }
  properties["watchlist"] = prop(
      "string",
      {{"description", "Watchlist ID from the config form; any watchlist uses portfolio semantics in auto mode"}});
  properties["initial_capital"] = prop("number", {{"exclusiveMinimum", 0}});
  properties["portfolio_mode"] = prop("string", {{"enum", kPortfolioModes}, {"default", "auto"}});
  properties["max_positions"] = prop("integer", {{"minimum", 1}});
  properties["max_long_positions"] = prop("integer", {{"minimum", 1}});
  properties["max_short_positions"] = prop("integer", {{"minimum", 1}});
  properties["position_size_pct"] = prop("number", {{"exclusiveMinimum", 0}, {"maximum", 100}});
  properties["portfolio_rank"] = prop("string", {{"enum", kPortfolioRanks}});
  properties["trade_scenario"] = prop("string", {{"enum", kTradeScenarios}});
  properties["trade_delay_bars"] = prop("integer", {{"minimum", 0}});
  properties["allow_same_bar_exit"] = prop("boolean");
  properties["use_prev_bar_equity_for_pos_sizing"] = prop("boolean");
  properties["same_symbol_reentry_delay_bars"] = prop("integer", {{"minimum", 0}});
  properties["commission_bps"] = prop("number", {{"minimum", 0}});
  properties["slippage_bps"] = prop("number", {{"minimum", 0}});
  return definition("zir_prepare_backtest_script",
                    "Deterministically apply a submitted Scientific Backtest config form to an ZIR script. Resolves "
                    "library names and file paths, then appends an authoritative generated settings block. Run "
                    "zir_doctor on the returned effective_script.",
                    std::move(properties), text_list({"script"}));
}

// Differs from the explore tool only in its name and wording: both take their arguments from
// universe_run_properties and require the same four. An argument meant for just one of them must
// be added after that call, not inside it.
Json scan_tool_def() {
  return definition("zir_scan", "Scan multiple tickers for signals/patterns using an ZIR script",
                    universe_run_properties("Short meaningful dashboard title to reuse when opening Scan results in "
                                            "the UI, for example 'Breakout Scanner' or 'Gap Reversal Scanner'",
                                            "Index id to scan:" + std::string(kIndexDescriptionTail)),
                    text_list({"script", "title", "start_date", "end_date"}));
}

Json explore_tool_def() {
  return definition("zir_explore",
                    "Run ZIR exploration (AddColumn, AddTextColumn, etc.) across multiple tickers and return rows",
                    universe_run_properties("Short meaningful dashboard title to reuse when opening Explore results "
                                            "in the UI, for example 'Correlation Explorer' or 'Relative Strength "
                                            "Explorer'",
                                            "Index id to explore:" + std::string(kIndexDescriptionTail)),
                    text_list({"script", "title", "start_date", "end_date"}));
}

// Cannot reuse universe_run_properties, because it offers neither title nor index, and that helper
// always adds both. It does share the provider options, added last as in the other tools.
Json optimize_tool_def() {
  Json properties = Json::object();
  properties["script"] = prop("string");
  properties["watchlist"] = prop("string");
  properties["tickers"] = prop("array", {{"items", string_items()}});
  properties["start_date"] = prop("string");
  properties["end_date"] = prop("string");
  properties["timeframe"] = prop("string", {{"default", "daily"}});
  properties["provider"] = prop("string", {{"default", "vesko"}});
  properties["max_workers"] = prop("number", {{"default", 4}});
  add_provider_options(properties);
  return definition("zir_optimize", "Optimize ZIR script parameters over historical data", std::move(properties),
                    text_list({"script", "start_date", "end_date"}));
}

// Works on one primary ticker, so ticker is a single required string, and there is no universe
// choice and no max_workers.
Json analyze_tool_def() {
  Json properties = Json::object();
  properties["script"] = prop("string");
  properties["title"] = prop("string", {{"description", "Short meaningful chart/dashboard title to reuse in the UI"}});
  properties["ticker"] = prop("string");
  properties["start_date"] = prop("string");
  properties["end_date"] = prop("string");
  properties["timeframe"] = prop("string", {{"default", "daily"}});
  properties["provider"] = prop("string", {{"default", "vesko"}});
  add_provider_options(properties);
  return definition(
      "zir_analyze",
      "Run chart analysis on a primary ticker. ZIR Foreign() calls can add correlated symbols; returns legacy series "
      "plus a render-ready Grafyn payload with Plot metadata. For emphasized lead/lag lines use the full "
      "Plot(array, name, color, style, min, max, xshift, zorder, width) signature: width is the ninth argument, not "
      "zorder.",
      std::move(properties), text_list({"script", "title", "ticker", "start_date", "end_date"}));
}

// Both arguments are optional: market falls back to the advertised US and contains only narrows
// the result. The nullptr therefore leaves "required" out of the schema.
Json list_plates_tool_def() {
  Json properties = Json::object();
  properties["market"] = prop("string", {{"description", "Market code: US or HK"}, {"default", "US"}});
  properties["contains"] =
      prop("string", {{"description", "Optional case-insensitive substring filter on plate name to narrow results"}});
  return definition(
      "zir_list_plates",
      "List the Quenlor market plates (sector/industry/concept/region groupings) available for a market so you can "
      "map an idea like 'AI chips' or 'HK banks' to concrete plate names. Treat these as provider-agnostic Quenlor "
      "classifications: do not infer or mention an upstream data vendor. Returns plate_name, plate_slug and member "
      "count. Use a plate_name or plate_slug as a source in zir_define_index. Markets: US, HK.",
      std::move(properties), nullptr);
}

Json list_indices_tool_def() {
  return definition(
      "zir_list_indices",
      "List indices available to zir_scan / zir_backtest / zir_explore: the standard system indices plus any custom "
      "indices already defined via zir_define_index (persisted across sessions). Call this FIRST when the user "
      "refers to a universe you may have built before (e.g. 'the AI chip stocks', 'those memory names') \u2014 reuse "
      "an existing index by name instead of re-defining it. Only call zir_define_index when nothing here fits.",
      Json::object(), nullptr);
}

// Only name is required by the schema; the sources are all optional and can be combined. The
// required list is published ahead of the properties, both at the top level and inside the nested
// objects for plates and symbol_query.
Json define_index_tool_def() {
  Json properties = Json::object();
  properties["name"] = prop(
      "string", {{"description",
                  "Stable index name, e.g. 'ai-chips'. Reused as the 'index' arg downstream. Must not be a "
                  "standard-index id."}});
  properties["label"] = prop("string", {{"description", "Optional human-readable description of the idea"}});
  {
    // The schema of one array element. Since market has a default, an element may be as short as
    // {"plate": "..."}. The nested list puts "required" before "properties" by the order of its
    // members, because prop knows nothing of RequiredPlace.
    Json plate = Json::object();
    plate["market"] = prop("string", {{"default", "US"}});
    plate["plate"] = prop("string", {{"description", "plate_name or plate_slug (from zir_list_plates)"}});
    properties["plates"] =
        prop("array", {{"description", "Provider-agnostic Quenlor market plates to include"},
                       {"items", prop("object", {{"required", text_list({"plate"})}, {"properties", std::move(plate)}})}});
  }
  properties["indices"] = prop(
      "array", {{"items", string_items()},
                {"description", "Standard index ids to fold in: sp500, nasdaq100, dow30, russell2000"}});
  {
    // If symbol_query is sent at all, it must contain q; the remaining fields only narrow the
    // search. The accepted categories are named in the description and not in an enum, so the
    // schema lets other strings through.
    Json query = Json::object();
    query["q"] = prop("string");
    query["category"] = prop("string", {{"description", "Optional filter: stock | etf"}});
    query["exchange"] = prop("string", {{"description", "Optional exchange filter, e.g. NASDAQ, NYSE, SEHK"}});
    query["limit"] = prop("number", {{"default", 50}});
    properties["symbol_query"] = prop("object", {{"description", "Keyword search over the symbol index"},
                                                 {"required", text_list({"q"})},
                                                 {"properties", std::move(query)}});
  }
  properties["tickers"] = prop(
      "array", {{"items", string_items()}, {"description", "Explicit symbols to add (Yahoo format, e.g. AAPL, 0700.HK)"}});
  // Removal comes after the union, so it wins over every source: with tickers ["AAPL", "0700.HK"]
  // and exclude ["AAPL"], AAPL stays out even if a plate or index also brings it in.
  properties["exclude"] =
      prop("array", {{"items", string_items()}, {"description", "Symbols to remove from the final union"}});
  return definition(
      "zir_define_index",
      "Build a NAMED custom index from one or more sources and persist it (across sessions), so a brief idea becomes "
      "a concrete target universe without returning a large ticker list. FIRST call zir_list_indices and reuse an "
      "existing index if one already fits \u2014 only define a new one when none does (re-using the same name "
      "overwrites). Sources are UNIONed (deduped), then 'exclude' is removed; explicit 'tickers' not found in the "
      "symbol index are dropped and reported as dropped_unknown. Returns { index, count, sample, sources } \u2014 NOT "
      "the full list. Pass the returned index name as the 'index' argument to zir_backtest / zir_scan / zir_explore "
      "(NOT 'watchlist' \u2014 this is a system-generated index, not a user watchlist). Sources: plates "
      "(provider-agnostic Quenlor market classifications; discover via zir_list_plates), indices "
      "(sp500/nasdaq100/dow30/russell2000), symbol_query (keyword search over the symbol index), tickers (explicit "
      "symbols). Do not infer or mention an upstream data vendor for plate sources.",
      std::move(properties), text_list({"name"}), RequiredPlace::BeforeProperties);
}

// Its items are deliberately free-form strings without a pattern, because repairing odd spellings
// is the purpose of the tool. A stricter item schema would turn away the very inputs it is meant
// for.
Json align_tickers_tool_def() {
  Json properties = Json::object();
  properties["tickers"] = prop(
      "array", {{"items", string_items()},
                {"description", "Free-form ticker spellings to align (e.g. ['09880.HK', 'HKEX:700', 'BRK.B'])"}});
  return definition(
      "zir_align_tickers",
      "Align free-form ticker spellings to the canonical Yahoo Finance symbols in the local unified symbol index. "
      "Use this whenever tickers come from a screener, news, or search results before putting them in a watchlist "
      "or passing them to other zir tools \u2014 spellings like '09880.HK' (HKEX 5-digit padding), 'HKEX:700', bare "
      "codes ('700'), or 'BRK.B' resolve to the canonical form ('9880.HK', '0700.HK', 'BRK-B'). Returns per ticker: "
      "{ input, symbol, name, status: exact|normalized|unresolved, suggestions }. Unresolved tickers have no "
      "data-provider routing \u2014 drop them or pick from suggestions.",
      std::move(properties), text_list({"tickers"}), RequiredPlace::BeforeProperties);
}

// A root alone is a complete request, since selector advertises "main". The selector is free text
// and not an enum because it covers open-ended forms: front+N takes a number, and contract months
// can be written in three ways.
Json resolve_future_tool_def() {
  Json properties = Json::object();
  properties["root"] = prop("string", {{"description", "Futures root, e.g. ES, NQ, CL, GC, MHI, HSI, CN, NK225M"}});
  properties["selector"] = prop(
      "string", {{"description",
                  "Which contract: 'main'/'front'/'T'/'C0' for the main chain (default), 'T+1'/'next'/'C1' and 'C2' "
                  "for the deferred continuous series, 'front+N' for the Nth live dated contract by expiry, or a "
                  "month as '2026-03' / '202603' / 'H26'."},
                 {"default", "main"}});
  return definition(
      "zir_resolve_future",
      "Resolve a futures root plus a selector into one canonical Quenlor futures symbol, with its contract metadata. "
      "Use this before zir_backtest / zir_scan / zir_explore whenever the user names a futures product loosely "
      "('gold futures', 'the front ES contract', 'March 2026 crude'). Continuous series (=C0 main chain, =C1, =C2) "
      "are what CTA and cross-duration strategies backtest against; dated contracts (=H26) are individual months. "
      "Returns the symbol to pass as a ticker, plus multiplier and tick size for position sizing.",
      std::move(properties), text_list({"root"}));
}

// Asks only for the script; dates are replaced by a window counted back from end_date. It repeats
// the backtest tool's form settings so that the same form can be sent to both. A setting that
// affects sizing or collateral should be kept in step between the two, or the estimate would rest
// on other inputs than the backtest.
Json min_capital_tool_def() {
  Json properties = Json::object();
  properties["script"] = prop("string", {{"description", std::string(kScriptDescription)}});
  properties["tickers"] = prop(
      "array", {{"items", string_items()}, {"description", "Instrument pool (the same symbols the strategy will trade)"}});
  properties["watchlist"] = prop("string");
  properties["index"] = prop("string");
  properties["timeframe"] = prop(
      "string", {{"default", "daily"}, {"description", "Strategy bar size; the probe runs the script on this timeframe"}});
  properties["provider"] = prop("string", {{"default", "vesko"}});
  // Optional and without a default: sending it is what adds the verdict to the result. Zero is
  // excluded, so a client with no allocation in mind must leave it out instead of sending 0.
  properties["allocated_capital"] = prop(
      "number", {{"exclusiveMinimum", 0},
                 {"description",
                  "Proposed starting capital in capital_currency; adds an assessment verdict (sufficient, "
                  "below_recommended, partial, insufficient, unknown)"}});
  // The default is a floating-point literal, so it is stored as a floating-point number, unlike
  // integer defaults such as the 50 for the search limit. Zero is allowed and asks for no buffer.
  properties["headroom_pct"] = prop(
      "number", {{"minimum", 0},
                 {"default", 20.0},
                 {"description",
                  "Buffer above the concurrent first-entry requirement for commissions, adverse moves and maintenance "
                  "margin"}});
  // The default depends on the timeframe, 400 for daily and above and 10 for intraday, so it can
  // only be told in the description. The smallest accepted window is 1.
  properties["lookback_days"] = prop(
      "integer", {{"minimum", 1},
                  {"description",
                   "Probe window length ending at end_date; default 400 for daily and above, 10 for intraday"}});
  properties["end_date"] = prop("string", {{"description", "Probe window end (YYYY-MM-DD); default today"}});
  properties["capital_currency"] = prop("string", {{"default", "USD"}});
  properties["futures_margin_mode"] = prop("string", {{"enum", kMarginModes}, {"default", "auto"}});
  properties["margin_account"] =
      prop("string", {{"description", "Broker account for the read-only futures what-if margin preview"}});
  {
    // Has the same shape as the frozen config of the backtest tool, because it is meant to take
    // one recorded there. It is built separately for its own description, so a change of shape has
    // to be made in both places.
    Json margin_config = Json::object();
    margin_config["capital_currency"] = prop("string");
    margin_config["decisions"] = prop("object");
    properties["futures_margin_config"] = prop(
        "object", {{"description",
                    "Frozen execution_config.futures_margin_config from a prior backtest; reused without a broker "
                    "query"},
                   {"properties", std::move(margin_config)},
                   {"required", text_list({"capital_currency", "decisions"})}});
  }
  properties["commission_per_contract"] = prop("number", {{"minimum", 0}});
  // This is the form's starting equity and does not drive the estimate; allocated_capital is the
  // amount that sizing is judged against. It is accepted so that a client can send its form
  // unchanged.
  properties["initial_capital"] = prop(
      "number", {{"exclusiveMinimum", 0},
                 {"description",
                  "Form InitialEquity; informational for the probe (sizing is evaluated against allocated_capital)"}});
  properties["leverage"] = prop("number", {{"exclusiveMinimum", 0}});
  properties["margin_rate"] = prop("number", {{"minimum", 0}});
  properties["long_maintenance_margin"] = prop("number");
  properties["short_maintenance_margin"] = prop("number");
  properties["portfolio_mode"] = prop("string", {{"enum", kPortfolioModes}, {"default", "auto"}});
  properties["max_positions"] = prop("integer", {{"minimum", 1}});
  properties["max_long_positions"] = prop("integer", {{"minimum", 1}});
  properties["max_short_positions"] = prop("integer", {{"minimum", 1}});
  properties["position_size_pct"] = prop("number", {{"exclusiveMinimum", 0}, {"maximum", 100}});
  properties["portfolio_rank"] = prop("string");
  properties["trade_scenario"] = prop("string");
  properties["trade_delay_bars"] = prop("integer", {{"minimum", 0}});
  properties["allow_same_bar_exit"] = prop("boolean");
  properties["use_prev_bar_equity_for_pos_sizing"] = prop("boolean");
  properties["same_symbol_reentry_delay_bars"] = prop("integer", {{"minimum", 0}});
  // Called after all other properties so that the provider options close the list, as in the other
  // tools that use the helper.
  add_provider_options(properties);
  return definition(
      "zir_min_capital",
      "Estimate the minimum starting capital at which an ZIR strategy can actually open positions on its instrument "
      "pool, and check a proposed allocation against it. Replays the engine's entry gate from the script's resolved "
      "SetPositionSize rule, the latest close, and the same collateral basis zir_backtest uses (broker "
      "initial-margin preview or full notional for futures; margin fraction for stocks), with the same form "
      "settings, leverage and futures-cost preparation. Run it before enabling live/paper trading: a backtest with a "
      "large InitialEquity can pass while a small live allocation never trades (one MNQ contract needs its full "
      "initial margin). Returns min_capital (first entry on the cheapest instrument), min_capital_all_instruments, "
      "concurrent_capital (MaxOpenPositions first entries), recommended_capital (with headroom), per-instrument "
      "breakdowns with blockers, and an assessment verdict when allocated_capital is supplied.",
      std::move(properties), text_list({"script"}));
}

}  // namespace zir::toolserver
