/*
 * Turns the command words shared by the live commands into the settings, bars and metadata a run
 * works with. It goes in two passes over one LiveRunOptions: parse_live_run_options stores the raw
 * texts and checks which are present, then finish_live_run_options converts them into typed fields
 * and loads the script. The second pass dereferences texts the first has checked, so the order is
 * fixed. The config, limits, provider and stored bars are then built from the typed fields and are
 * meaningful only after both passes have succeeded. Problems come back as values, and the caller
 * turns them into output and an exit code.
 */
#include "live_run_options.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>

#include "bar_size_text.h"
#include "common/codec/record.h"
#include "data_source_args.h"
#include "date_window.h"
#include "script_file.h"
#include "zir/instruments/instrument_hours.h"
#include "zir/instruments/market_calendar.h"
#include "zir/market/in_memory_providers.h"
#include "zir/parser/parser.h"

namespace zir_tool {
namespace {

// A printf format with two %s slots: the command's name, then the options only that command takes.
// A literal percent sign added to this text must be written as %%.
constexpr const char* kRunUsage =
    "usage: zir %s FILE | -e TEXT --data DIR --tickers A,B [--bar-size SIZE] [--from DATE] [--to DATE]\n"
    "         [--capital N] [--currency CUR] [--max-loss N] [--max-daily-loss-pct P] [--baseline FILE]\n"
    "         [--run-id ID] [--mode paper|sim|tws] [--live] [--account A] [--policy P] [--order-type T]\n"
    "         [--order-type-override T] [--exit-order-type T] [--limit-offset-bps N] [--tif T] [--outside-rth]\n"
    "         [--auction R] [--honor-timing] [--same-day-moc]%s\n";

// An enumeration named by its JSON text ("Limit", "native_moc").
template <class E>
std::optional<E> option_enum(const std::string& text) {
  // The text is first written as a JSON string, so Limit becomes "Limit" with its quotes, and then
  // read back through the enumeration's own codec. The accepted names are thus the ones the JSON
  // records use, with no second table to keep in step.
  try {
    return quenlor::codec::read_json_text<E>(quenlor::codec::to_json_text(text));
  } catch (const quenlor::codec::CodecError&) {
    // An unknown name is an ordinary outcome here; the caller words the message with the names its
    // option takes.
    return std::nullopt;
  }
}

}  // namespace

// Prints the problem and the usage text to standard error and returns 2, so that a command can
// return this call's result as its exit code.
int live_run_usage(const std::string& command, const std::string& problem) {
  const bool plan = command == "live plan";
  std::fprintf(stderr, "zir %s: %s\n", command.c_str(), problem.c_str());
  std::fprintf(stderr, kRunUsage, command.c_str(), plan ? " --at TIME [--runs-file F]" : "");
  return 2;
}

// Returns the first problem found, or nothing when the words fit together. Values are stored as
// given; apart from --mode, whether they make sense is left to finish_live_run_options.
std::optional<std::string> parse_live_run_options(const std::vector<std::string>& args, LiveRunOptions& o,
                                                  const std::vector<ExtraOption>& extra) {
  // Each option is paired with the member that receives its text. A new option needs a row here, a
  // place in kRunUsage and, unless its text is used as it stands, a conversion in
  // finish_live_run_options.
  const std::vector<std::pair<const char*, std::optional<std::string>*>> valued = {
      {"-e", &o.text},
      {"--data", &o.data_dir},
      {"--tickers", &o.tickers_text},
      {"--from", &o.from},
      {"--to", &o.to},
      {"--capital", &o.capital_text},
      {"--currency", &o.currency_text},
      {"--max-loss", &o.max_loss_text},
      {"--max-daily-loss-pct", &o.daily_text},
      {"--baseline", &o.baseline_file},
      {"--account", &o.account},
      {"--policy", &o.policy_text},
      {"--order-type", &o.order_type_text},
      {"--order-type-override", &o.override_text},
      {"--exit-order-type", &o.exit_type_text},
      {"--limit-offset-bps", &o.bps_text},
      {"--tif", &o.tif},
      {"--auction", &o.auction_text},
  };
  const std::vector<std::pair<const char*, bool*>> flags = {{"--live", &o.live},
                                                            {"--outside-rth", &o.outside_rth},
                                                            {"--honor-timing", &o.honor_timing},
                                                            {"--same-day-moc", &o.same_day_moc}};
  std::set<std::string> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string>* option = nullptr;
    std::string* plain = nullptr;
    // A name that doesn't match leaves the pointer as it was, so the scan ends with the matching
    // target or null. The command's own options are scanned second and would win over a shared
    // option of the same name.
    for (const auto& [name, target] : valued) option = arg == name ? target : option;
    for (const ExtraOption& e : extra) option = arg == e.name ? e.value : option;
    // These three are plain strings, not optionals: when the option is left out, the member keeps
    // its initial value.
    if (arg == "--bar-size") plain = &o.bar_size_text;
    if (arg == "--run-id") plain = &o.run_id;
    if (arg == "--mode") plain = &o.mode;
    bool* flag = nullptr;
    for (const auto& [name, target] : flags) flag = arg == name ? target : flag;
    // Given twice, the last value would silently win: a run traded with
    // another capital, account or order type than the first word said.
    if ((flag || option || plain) && !given.insert(arg).second) return "option " + arg + " given twice";
    if (flag) {
      *flag = true;
    } else if (option || plain) {
      // The next word is taken as the value whatever it looks like, so --limit-offset-bps -5
      // works. The increment below steps over it, which keeps it from being read as an option or a
      // file.
      if (i + 1 >= args.size()) return arg + " needs a value";
      if (option) {
        *option = args[++i];
      } else {
        *plain = args[++i];
      }
    } else if (!o.file && !arg.empty() && arg[0] != '-') {
      // Only the first word without a leading dash becomes the script file; a second one, or an
      // empty word, falls through to the error below.
      o.file = arg;
    } else {
      return "unexpected argument '" + arg + "'";
    }
  }
  // Equal means both were given or neither was. Past this line exactly one is set, which
  // finish_live_run_options relies on when it picks the script's source.
  if (o.file.has_value() == o.text.has_value()) return "give either FILE or -e TEXT";
  if (!o.data_dir) return "missing --data DIR";
  if (!o.tickers_text) return "missing --tickers A,B";
  if (o.mode != "paper" && o.mode != "sim" && o.mode != "tws") return "--mode takes paper, sim or tws";
  return std::nullopt;
}

// Accepts a text only if all of it is one finite number: "1e5" gives 100000, while "12x" stops
// before its end and is refused. from_chars also reads "inf" and "nan", hence the isfinite test;
// it ignores the locale and takes no leading space or plus sign.
std::optional<double> option_number(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

namespace {

// The UTC calendar day of the time. floor rounds toward the past, so times before 1970 also land
// on their own day.
zir::TradingDate date_of(zir::UtcDateTime t) { return zir::TradingDate{std::chrono::floor<std::chrono::days>(t)}; }

// The next weekday: the calendars count every weekday as a trading day.
zir::TradingDate next_weekday(zir::TradingDate date) {
  // Steps one day first, so the result is later than the given date: Friday moves to Saturday,
  // then over Sunday to Monday. Holidays are not skipped.
  auto day = std::chrono::sys_days{date} + std::chrono::days{1};
  while (std::chrono::weekday{day} == std::chrono::Saturday || std::chrono::weekday{day} == std::chrono::Sunday) {
    day += std::chrono::days{1};
  }
  return zir::TradingDate{day};
}

}  // namespace

// The outer map is ordered, so callers that walk it feed the runner in time order. A ticker
// without a bar at some time is simply missing from that time's inner map. The end is a parameter
// because a caller may stop earlier than options.end.
std::map<zir::UtcDateTime, std::unordered_map<zir::Ticker, zir::Bar>> stored_bars_by_time(const LiveRunOptions& options,
                                                                                          zir::UtcDateTime end) {
  std::map<zir::UtcDateTime, std::unordered_map<zir::Ticker, zir::Bar>> by_time;
  const auto provider = options.provider();
  for (const zir::Ticker& ticker : options.tickers) {
    const zir::DataRequest request{ticker, options.start, end, options.bar_size, zir::AdjustType::None, false,
                                   zir::request_zone(ticker)};
    for (const zir::Bar& bar : zir::ticker_data_to_bars(*provider->get_ticker_data(request))) {
      // Both bounds are inclusive and are applied here to whatever the provider returned. A second
      // bar of the same ticker and time replaces the first.
      if (bar.t >= options.start && bar.t <= end) by_time[bar.t][ticker] = bar;
    }
  }
  return by_time;
}

// Describes a stored daily bar as the finished bar of its session. One venue, that of the first
// ticker, stands for the whole slice.
zir::LiveSliceMetadata daily_frontier_metadata(const zir::Ticker& first, zir::UtcDateTime bar_time,
                                               zir::AuctionRealization realization) {
  zir::LiveSliceMetadata meta;
  meta.edge = zir::SessionEdge::CanonicalClose;
  meta.source_bar_kind = zir::SourceBarKind::CanonicalSessionBar;
  const zir::VenueKey venue = zir::infer_venue_key(first);
  meta.session = zir::SessionKey{venue, date_of(bar_time)};
  // Thursday's bar names Friday as the next session, Friday's bar names Monday.
  meta.next_session = zir::SessionKey{venue, next_weekday(date_of(bar_time))};
  meta.realization = realization;
  zir::BarQualityMetadata quality;
  quality.state = zir::DataQualityState::CanonicalFinal;
  quality.opening_bar_seen = true;
  meta.quality = quality;
  return meta;
}

// Checks and converts the texts in turn and stops at the first problem, leaving the options partly
// filled. A problem marked usage makes the commands print the usage text and exit with 2; the
// others give just their message and exit with 1. Call it once per options object: the tickers are
// appended, so a second pass would report them as duplicates.
std::optional<OptionProblem> finish_live_run_options(LiveRunOptions& o) {
  const auto usage = [](std::string m) { return OptionProblem{std::move(m), true}; };
  const auto failed = [](std::string m) { return OptionProblem{std::move(m), false}; };
  // The bound includes the size so that a trailing comma is caught: for "A," the second round
  // starts at 2, the size, and finds an empty name. "A,B" yields A at 0 and B at 2, then at
  // becomes 4 and the loop ends.
  for (std::size_t at = 0; at <= o.tickers_text->size();) {
    const std::size_t comma = std::min(o.tickers_text->find(',', at), o.tickers_text->size());
    const std::string name = o.tickers_text->substr(at, comma - at);
    if (name.empty()) return usage("--tickers takes names separated by commas, none empty");
    zir::Ticker ticker = zir::Ticker::symbol(name);
    // A ticker listed twice would be planned and ordered twice a frontier
    // over the same bars.
    if (std::find(o.tickers.begin(), o.tickers.end(), ticker) != o.tickers.end()) {
      return usage("--tickers lists " + name + " more than once");
    }
    o.tickers.push_back(std::move(ticker));
    at = comma + 1;
  }
  if (o.capital_text) {
    const auto capital = option_number(*o.capital_text);
    if (!capital || *capital <= 0) return usage("--capital takes a positive number");
    o.capital = *capital;
  }
  // The default is a fifth of the capital, 10000 for 50000, so it must be set after --capital has
  // been read. The upper bound below depends on the same order.
  o.max_loss = 0.2 * o.capital;
  if (o.max_loss_text) {
    const auto max_loss = option_number(*o.max_loss_text);
    if (!max_loss || *max_loss <= 0 || *max_loss > o.capital) {
      return usage("--max-loss takes a number above 0 and at most the capital");
    }
    o.max_loss = *max_loss;
  }
  if (o.daily_text) {
    const auto pct = option_number(*o.daily_text);
    if (!pct || *pct < 0) return usage("--max-daily-loss-pct takes a number of at least 0");
    o.max_daily_loss_pct = *pct;
  }
  if (o.currency_text) {
    const std::string& c = *o.currency_text;
    if (c.size() != 3 || !std::all_of(c.begin(), c.end(), [](char ch) { return ch >= 'A' && ch <= 'Z'; })) {
      return usage("--currency takes a code of three capital letters");
    }
    o.currency = c;
  }
  if (o.run_id.empty()) return usage("--run-id takes a text");
  // A run in tws mode is refused here, before the script is read or a broker is made, unless
  // --live was given too.
  if (o.mode == "tws" && !o.live) return failed("live orders need --live");
  if (o.policy_text) {
    const auto policy = option_enum<zir::ReconciliationPolicy>(*o.policy_text);
    if (!policy) return usage("--policy takes AdoptAndManage, NetToTarget or IgnoreAndIsolate");
    o.policy = *policy;
  }
  const std::pair<std::optional<std::string>*, const char*> types[] = {
      {&o.order_type_text, "--order-type"}, {&o.override_text, "--order-type-override"},
      {&o.exit_type_text, "--exit-order-type"}};
  // All three options take the same type names, so one loop converts them; comparing the text's
  // address then tells which member to set. An option left out leaves its member untouched.
  for (const auto& [text, name] : types) {
    if (!*text) continue;
    const auto type = option_enum<zir::BrokerOrderType>(**text);
    if (!type) return usage(std::string(name) + " takes an order type (Market, MarketOnOpen, MarketOnClose, Limit, ...)");
    if (text == &o.order_type_text) o.order_type = *type;
    if (text == &o.override_text) o.order_type_override = type;
    if (text == &o.exit_type_text) o.exit_order_type = type;
  }
  if (o.bps_text) {
    const auto bps = option_number(*o.bps_text);
    if (!bps) return usage("--limit-offset-bps takes a number");
    // Any finite number is accepted, negative ones and zero included.
    o.limit_offset_bps = bps;
  }
  if (o.auction_text) {
    const auto auction = option_enum<zir::AuctionRealization>(*o.auction_text);
    if (!auction) return usage("--auction takes native_moc, hk_auction, timed_market_near_close or disabled");
    o.auction = *auction;
  }
  const auto bar_size = parse_bar_size_text(o.bar_size_text);
  if (!bar_size) return failed("unknown bar size '" + o.bar_size_text + "' (accepted: " + std::string(kBarSizeForms) + ")");
  o.bar_size = *bar_size;
  // Each bound given replaces its side of the full window, so --from alone runs to the end of the
  // history.
  DateWindow window = whole_history();
  if (o.from) {
    const auto start = parse_window_start(*o.from);
    if (!start) return failed("invalid --from date '" + *o.from + "'");
    window.start = *start;
  }
  if (o.to) {
    const auto end = parse_window_end(*o.to);
    if (!end) return failed("invalid --to date '" + *o.to + "'");
    window.end = *end;
  }
  // Equal bounds pass, since the window includes both ends.
  if (window.start > window.end) return failed("empty date window: --from is after --to");
  o.start = window.start;
  o.end = window.end;
  if (o.file) {
    FileText content = read_script_file(*o.file);
    if (!content.bytes) return failed("cannot read " + *o.file + ": " + content.error);
    o.script = std::move(*content.bytes);
  } else {
    o.script = *o.text;
  }
  // Parsed only to refuse a bad script before a run starts. The result is dropped, and the runner
  // is given the text itself.
  const zir::ParseResult parsed = zir::parse_statements(o.script);
  if (!parsed) {
    return failed(zir::to_parser_error(*parsed.failure, o.script, "Failed to parse script: ", o.file).text());
  }
  if (o.baseline_file) {
    FileText content = read_regular_file(*o.baseline_file, kDefaultMaxScriptBytes);
    if (!content.bytes) return failed("cannot read " + *o.baseline_file + ": " + content.error);
    try {
      // A file that can be read but doesn't hold a baseline record ends in its own message, apart
      // from the one for an unreadable file.
      o.baseline = quenlor::codec::read_json_text<zir::StrategyBaseline>(*content.bytes);
    } catch (const quenlor::codec::CodecError& error) {
      return failed("baseline " + *o.baseline_file + ": " + error.what());
    }
  }
  return std::nullopt;
}

// Copies the typed fields into the handler's configuration, so it belongs after
// finish_live_run_options has succeeded.
zir::LiveExecutionConfig LiveRunOptions::execution_config() const {
  zir::LiveExecutionConfig config;
  config.run_id = run_id;
  config.tickers = tickers;
  config.account = account;
  config.capital_currency = currency;
  // Without --tif the configuration keeps its own default instead of being overwritten with an
  // empty value.
  if (tif) config.time_in_force = tif;
  config.allocated_capital = capital;
  config.bar_size = bar_size;
  config.execution_mode = execution_mode();
  // sim runs go to the durable simulated broker, from which no real order
  // leaves; tws runs got here only with --live.
  config.allow_live = mode != "paper";
  config.honor_script_trade_timing = honor_timing;
  config.allow_estimated_same_day_moc = same_day_moc;
  config.outside_rth = outside_rth;
  config.reconciliation_policy = policy;
  config.auction_realization = auction;
  config.order_type = order_type;
  config.order_type_override = order_type_override;
  config.exit_order_type = exit_order_type;
  config.limit_price_offset_bps = limit_offset_bps;
  return config;
}

zir::RiskLimits LiveRunOptions::risk_limits() const {
  zir::RiskLimits limits;
  limits.allocated_capital = capital;
  limits.max_loss = max_loss;
  // Taken from a default ConfidenceValidator, so the gate's threshold follows the validator's
  // instead of repeating the number.
  limits.confidence_halt_below = zir::ConfidenceValidator{}.halt_below;
  limits.confidence_halt_frontiers = 2;
  limits.max_daily_loss_pct = max_daily_loss_pct;
  return limits;
}

std::shared_ptr<zir::DataProvider> LiveRunOptions::provider() const {
  // Reads --data as a csv source. The provider is requested anew on each call, so a caller that
  // reads several tickers should keep the pointer, as stored_bars_by_time does.
  return make_tool_provider(DataSourceArgs{"csv", data_dir, {}});
}

}  // namespace zir_tool
