/*
 * Turns the view's loosely typed replay parameters into a checked child session request. Reading
 * sets unrecognised keys aside; building then resolves provider, source and fidelity in that
 * order, because each default depends on the value before it. The result is copied into a second
 * record for validation, and after that the set-aside keys and the data source config go through
 * the live-trading guards. The script repair, connector match, collateral and loss limit functions
 * stand outside this path. Refusals are thrown as AppError, and nothing is kept between calls.
 */
#include "app/live/replay/replay_start.h"

#include <cmath>
#include <set>

#include "app/live/replay/dataset_store.h"
#include "app/live/supervisor/capital_denomination.h"
#include "app/script_runs/run_settings.h"
#include "app/shell/app_error.h"
#include "common/ascii_case.h"
#include "common/codec/utf8.h"
#include "common/fnv1a.h"
#include "common/float_text.h"
#include "zir/instruments/futures_margin_json.h"
#include "zir/records/calendar_text.h"

namespace quenlor::app {

namespace replay_start_detail {

using codec::JsonValue;

std::string_view trim(std::string_view text) noexcept { return codec::trim_unicode_white_space(text); }

// A number as people read it back (1000, 1000.5).
std::string plain_number(double value) {
  std::string out;
  append_plain_float_text(out, value);
  return out;
}

// White space alone counts as absent, which lets a blank dataProvider or broker fall back to
// provider.
bool present_and_not_blank(const std::optional<std::string>& text) { return text && !trim(*text).empty(); }

// Presence decides between the two texts, not content: with providerSource " " and source
// "historical_trades", Futu gets its default FutuCapturedTicker. A source of the other provider is
// accepted here, so Tws with "captured_ticker" is refused only later, in
// GrafynReplayStartRequest::validate.
ReplayDatasetSource parse_source(const std::optional<std::string>& provider_source,
                                 const std::optional<std::string>& source, ReplayProvider provider) {
  const std::optional<std::string>& chosen = provider_source ? provider_source : source;
  const std::string_view text = chosen ? trim(*chosen) : std::string_view();
  if (text.empty()) {
    return provider == ReplayProvider::Tws ? ReplayDatasetSource::IbHistoricalTrades
                                           : ReplayDatasetSource::FutuCapturedTicker;
  }
  const std::string lower = ascii_lower(text);
  if (lower == "historical_trades" || lower == "ib_historical_trades") return ReplayDatasetSource::IbHistoricalTrades;
  if (lower == "intraday_bars" || lower == "historical_bars" || lower == "ib_historical_bars") {
    return ReplayDatasetSource::IbHistoricalBars;
  }
  if (lower == "captured_ticker" || lower == "futu_captured_ticker") return ReplayDatasetSource::FutuCapturedTicker;
  if (lower == "recent_ticker_cache" || lower == "futu_recent_ticker_cache") {
    return ReplayDatasetSource::FutuRecentTickerCache;
  }
  if (lower == "minute_bars" || lower == "historical_minute_bars" || lower == "futu_historical_minute_bars") {
    return ReplayDatasetSource::FutuHistoricalMinuteBars;
  }
  throw AppError("unsupported replay source " + lower);
}

// Serves twice: as the default when no fidelity is given, and in check_source_fidelity as the one
// fidelity a source may have. No source maps to MinuteBars, so that value never passes the check.
ReplayFidelity default_fidelity(ReplayDatasetSource source) noexcept {
  switch (source) {
    case ReplayDatasetSource::IbHistoricalTrades:
    case ReplayDatasetSource::FutuCapturedTicker: return ReplayFidelity::TradeTicks;
    case ReplayDatasetSource::FutuRecentTickerCache: return ReplayFidelity::RecentTradeTicks;
    case ReplayDatasetSource::IbHistoricalBars:
    case ReplayDatasetSource::FutuHistoricalMinuteBars: return ReplayFidelity::IntradayBars;
  }
  // Every case above returns, so this is reached only by a value that none of them names.
  return ReplayFidelity::TradeTicks;
}

ReplayFidelity parse_fidelity(const std::optional<std::string>& fidelity, ReplayDatasetSource source) {
  const std::string_view text = fidelity ? trim(*fidelity) : std::string_view();
  if (text.empty()) return default_fidelity(source);
  const std::string lower = ascii_lower(text);
  if (lower == "trade_ticks") return ReplayFidelity::TradeTicks;
  if (lower == "intraday_bars") return ReplayFidelity::IntradayBars;
  if (lower == "recent_trade_ticks") return ReplayFidelity::RecentTradeTicks;
  // For Futu minute bars this is another spelling of IntradayBars, the fidelity that source
  // supports. With any other source it becomes MinuteBars, which check_source_fidelity then
  // refuses.
  if (lower == "minute_bars") {
    return source == ReplayDatasetSource::FutuHistoricalMinuteBars ? ReplayFidelity::IntradayBars
                                                                   : ReplayFidelity::MinuteBars;
  }
  throw AppError("unsupported replay fidelity " + lower);
}

void check_source_fidelity(ReplayDatasetSource source, ReplayFidelity fidelity) {
  if (default_fidelity(source) != fidelity) {
    throw AppError("replay source " + std::string(display_name(source)) + " does not support fidelity " +
                   std::string(display_name(fidelity)));
  }
}

// Only checks the text and hands nothing back. With both fields absent it tests "max" and passes.
// A speedRequested of " " is not treated as absent: it trims to an empty text, matches no entry
// and is refused even when speed is "10x".
void check_speed(const LiveReplayStartParams& params) {
  const std::optional<std::string>& chosen = params.speed_requested ? params.speed_requested : params.speed;
  const std::string lower = chosen ? ascii_lower(trim(*chosen)) : std::string("max");
  static constexpr std::string_view kAccepted[] = {"1x", "x1", "10x", "x10", "100x", "x100", "1000x", "x1000", "max"};
  for (std::string_view accepted : kAccepted) {
    if (lower == accepted) return;
  }
  throw AppError("unsupported replay speed " + lower);
}

bool is_ib_source(ReplayDatasetSource source) noexcept {
  return source == ReplayDatasetSource::IbHistoricalTrades || source == ReplayDatasetSource::IbHistoricalBars;
}

// Compares characters directly, so unlike std::isspace it does not depend on the locale and takes
// negative char values.
bool ascii_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool word_char(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A scanner over the text for the always-true selector
//   StrFind ( Name ( ) , "text" ) >= 0[.0...]    (letters in any case, blanks anywhere
//                                                   between the parts, a word boundary after)
// made by hand: linear in the text, with no recursion however long the
// script (a script is untrusted input).
struct SelectorScan {
  // Only a view, so the script must outlive the scanner.
  std::string_view text;
  // The cursor shared by the steps below. It never passes text.size(), and word() relies on that:
  // its subtraction would wrap otherwise.
  std::size_t at = 0;

  void blanks() {
    while (at < text.size() && ascii_space(text[at])) ++at;
  }
  // `expected` must be given in lower case, since only the script's letters are folded. The cursor
  // moves only after a full match.
  bool word(std::string_view expected) {
    if (text.size() - at < expected.size()) return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (ascii_lower(text[at + i]) != expected[i]) return false;
    }
    at += expected.size();
    return true;
  }
  // Steps over exactly one character, and only when it is `c`; at the end of the text it returns
  // false.
  bool sign(char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
  }
  // True at the end of the text and before anything but an ASCII letter, digit or underscore: the
  // 0 in "0)" ends a word, the one in "05" does not.
  bool boundary_after_word_char() const { return at >= text.size() || !word_char(text[at]); }

  // From `start`: the end of the call (after its ")") and the end of the
  // whole match, or nothing.
  std::optional<std::pair<std::size_t, std::size_t>> match(std::size_t start) {
    // Sets the cursor anew, so one scanner can try many starts and a failed attempt needs no
    // clean-up.
    at = start;
    if (!word("strfind")) return std::nullopt;
    blanks();
    if (!sign('(')) return std::nullopt;
    blanks();
    if (!word("name")) return std::nullopt;
    blanks();
    if (!sign('(')) return std::nullopt;
    blanks();
    if (!sign(')')) return std::nullopt;
    blanks();
    if (!sign(',')) return std::nullopt;
    blanks();
    if (!sign('"')) return std::nullopt;
    while (at < text.size() && text[at] != '"' && text[at] != '\r' && text[at] != '\n') ++at;
    // The loop stops at a quote, a line break or the end, and only a quote lets the match go on,
    // so an unclosed text cannot reach into the next line. Escapes are not recognised: the first
    // quote after the opening one closes the text.
    if (!sign('"')) return std::nullopt;
    blanks();
    if (!sign(')')) return std::nullopt;
    // Taken before the blanks are skipped, so the rewrite drops the blanks and the old comparison
    // together and puts its own " > 0" straight after the call.
    const std::size_t call_end = at;
    blanks();
    // The two signs must touch: ">= 0" and ">=0" match, "> = 0" does not.
    if (!sign('>') || !sign('=')) return std::nullopt;
    blanks();
    if (!sign('0')) return std::nullopt;
    const std::size_t zero_end = at;
    if (sign('.')) {
      std::size_t zeros = 0;
      while (at < text.size() && text[at] == '0') ++at, ++zeros;
      // For ">= 0.00" the match ends after the last zero, so the fraction is replaced along with
      // the comparison and no ".00" is left behind.
      if (zeros > 0 && boundary_after_word_char()) return std::pair{call_end, at};
    }
    // Without the fraction, the "0" must end a word.
    at = zero_end;
    if (!boundary_after_word_char()) return std::nullopt;
    return std::pair{call_end, zero_end};
  }
};

}  // namespace replay_start_detail

namespace {

using namespace replay_start_detail;

// Must stay equal to the JSON names in LiveReplayStartParams' QUENLOR_RECORD. A record key missing
// from this list would be read into its field and also be kept in `extra`.
constexpr std::string_view kKnownKeys[] = {"provider",         "dataProvider", "broker",   "label",
                                           "source",           "providerSource", "fidelity", "startSession",
                                           "endSession",       "speed",        "speedRequested", "allocatedCapital",
                                           "maxLoss",          "workspace",    "project",  "dataSourceConfig"};

}  // namespace

LiveReplayStartParams read_live_replay_start_params(codec::JsonValue value) {
  std::map<std::string, codec::JsonValue> extra;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      const std::string& key = it.key();
      bool known = false;
      for (std::string_view name : kKnownKeys) known = known || key == name;
      // Names are compared exactly, case included, so "Provider" would be kept as an extra key.
      if (!known) extra.insert_or_assign(key, it.value());
    }
  }
  // The loop has to come first, because `value` is moved from here. Anything other than an object
  // skips the loop and reaches the codec as it is.
  LiveReplayStartParams params = codec::read_json_value<LiveReplayStartParams>(std::move(value));
  params.extra = std::move(extra);
  return params;
}

void GrafynReplayStartRequest::validate() const {
  if (trim(parent_run_id).empty()) throw AppError("parent_run_id is required for replay child sessions");
  validate_dataset_id(dataset_id);
  // Equal dates pass, which allows a replay of a single session.
  if (end_session < start_session) {
    throw AppError("replay end_session " + zir::to_string(end_session) + " precedes start_session " +
                   zir::to_string(start_session));
  }
  // Together with the check above this gives start <= end <= latest completed, so the start needs
  // no test of its own against the latest session.
  if (latest_completed_session < end_session) {
    throw AppError("replay range end_session " + zir::to_string(end_session) + " exceeds latest completed session " +
                   zir::to_string(latest_completed_session));
  }
  // build_replay_child_request always fills in PaperLive, allow_live false and no broker account,
  // so this check and the next two matter for requests filled in another way.
  if (execution_mode != zir::ExecutionMode::PaperLive) {
    throw AppError("replay start requires execution_mode=PaperLive, got " +
                   std::string(zir::execution_mode_name(execution_mode)));
  }
  if (allow_live) throw AppError("replay start forbids allow_live=true");
  if (broker_account && !trim(*broker_account).empty()) throw AppError("replay start forbids broker account selection");
  // The finite test is needed as well as the sign test: NaN compares false with everything and
  // would slip past `<= 0`, and so would positive infinity.
  if (!std::isfinite(initial_capital) || initial_capital <= 0) {
    throw AppError("replay initial_capital must be finite and > 0, got " + plain_number(initial_capital));
  }
  // The policy returns its refusal as text instead of throwing, so it is turned into an AppError
  // here.
  if (auto refusal = fill_policy.validate()) throw AppError(*refusal);
  const bool ib = is_ib_source(source);
  // Each source belongs to one provider: the two that is_ib_source names to Tws, the rest to Futu.
  // Defaults from parse_source always agree with this; an explicitly named source may not.
  if ((provider == ReplayProvider::Tws && !ib) || (provider == ReplayProvider::Futu && ib)) {
    throw AppError("replay provider " + std::string(display_name(provider)) + " does not support source " +
                   std::string(display_name(source)));
  }
  check_source_fidelity(source, fidelity);
}

ReplayChildSessionRequest build_replay_child_request(std::string_view run_id, const LiveReplayStartParams& params,
                                                     zir::TradingDate latest_completed_session,
                                                     std::int64_t now_ms) {
  // Comes before validate, whose own blank check names parent_run_id instead, so a blank id is
  // reported under the name runId.
  if (trim(run_id).empty()) throw AppError("runId is required");
  ReplayChildSessionRequest out;
  // Data provider and broker fall back to `provider` separately. When both are filled in,
  // `provider` is not parsed at all, so its text cannot cause a refusal.
  out.provider = parse_frontend_provider(present_and_not_blank(params.data_provider) ? *params.data_provider
                                                                                     : params.provider);
  out.broker = parse_frontend_provider(present_and_not_blank(params.broker) ? *params.broker : params.provider);
  out.source = parse_source(params.provider_source, params.source, out.provider);
  out.fidelity = parse_fidelity(params.fidelity, out.source);
  // validate repeats this check later. Making it here reports a mismatch before any speed or date
  // error.
  check_source_fidelity(out.source, out.fidelity);
  check_speed(params);
  out.speed = ReplaySpeed::Max;
  out.start_session = parse_frontend_session(params.start_session, "startSession");
  // Without an end the replay covers the start session alone. An end that is present but blank
  // goes to the date parser instead of taking this default.
  out.end_session = params.end_session ? parse_frontend_session(*params.end_session, "endSession") : out.start_session;
  // Depends on the run id alone, so repeated replays of one run share a dataset id, while
  // child_run_id changes with now_ms.
  out.dataset_id = replay_dataset_id_for_run(run_id);
  // Without a config both switches keep the false they have in ReplayChildSessionRequest.
  if (params.data_source_config) {
    static constexpr std::string_view kHonor[] = {"honorScriptTradeTiming", "honor_script_trade_timing"};
    static constexpr std::string_view kMoc[] = {"allowEstimatedSameDayMoc", "allow_estimated_same_day_moc"};
    out.honor_script_trade_timing = cfg_bool(*params.data_source_config, kHonor, false);
    out.allow_estimated_same_day_moc = cfg_bool(*params.data_source_config, kMoc, false);
  }
  // Exists only to run validate over the resolved values and is dropped afterwards; the fill
  // policy is fixed here and not taken from `params`.
  GrafynReplayStartRequest check;
  check.parent_run_id = std::string(run_id);
  check.dataset_id = out.dataset_id;
  check.fill_policy = ReplayFillPolicy{"paper-v1", 0};
  check.start_session = out.start_session;
  check.end_session = out.end_session;
  check.initial_capital = params.allocated_capital;
  check.latest_completed_session = latest_completed_session;
  check.provider = out.provider;
  check.allow_live = false;
  check.execution_mode = zir::ExecutionMode::PaperLive;
  check.fidelity = out.fidelity;
  check.source = out.source;
  check.validate();
  // Two calls are needed: dataSourceConfig is a known key and therefore never in `extra`, so its
  // fields must be checked separately.
  reject_live_fields(params.extra);
  if (params.data_source_config) reject_live_value(*params.data_source_config);
  out.parent_run_id = std::string(run_id);
  // Built from the run id as given, blanks included, while the dataset id uses the trimmed one.
  // Two calls for one run with the same now_ms give the same child id.
  out.child_run_id = std::string(run_id) + "-replay-" + std::to_string(now_ms);
  out.workspace = params.workspace;
  out.project = params.project;
  out.label = params.label;
  return out;
}

// A key's presence is not enough for a refusal: a blank account, allowLive set to false and an
// executionMode of "paperlive" all pass. Fields are visited in key order, which decides the
// message when several offend: allowLive is reported before tradeAccount.
void reject_live_fields(const std::map<std::string, codec::JsonValue>& fields) {
  for (const auto& [key, value] : fields) {
    if ((key == "account" || key == "tradeAccount" || key == "trade_account") && value.is_string() &&
        !trim(value.get<std::string>()).empty()) {
      throw AppError("live replay start forbids broker account selection");
    }
    if ((key == "allowLive" || key == "allow_live" || key == "allowLiveOrders" || key == "allow_live_orders") &&
        value.is_boolean() && value.get<bool>()) {
      throw AppError("live replay start forbids allowLive/allowLiveOrders");
    }
    if ((key == "executionMode" || key == "execution_mode") && value.is_string() &&
        !ascii_iequals(trim(value.get<std::string>()), "PaperLive")) {
      throw AppError("live replay start forbids overriding executionMode away from PaperLive");
    }
  }
}

// Copies the object's own fields into a map so that the same rules apply to them; a value that is
// not an object has no fields and passes.
void reject_live_value(const codec::JsonValue& value) {
  if (!value.is_object()) return;
  std::map<std::string, codec::JsonValue> fields;
  for (auto it = value.begin(); it != value.end(); ++it) fields.insert_or_assign(it.key(), it.value());
  reject_live_fields(fields);
}

// `field` serves only the message. The parser sees the trimmed text, while the message quotes it
// as given, so stray blanks stay visible.
zir::TradingDate parse_frontend_session(std::string_view text, std::string_view field) {
  const YmdRead read = read_ymd_date(trim(text));
  if (read.date) {
    return zir::TradingDate{std::chrono::year(static_cast<int>(read.date->year)), std::chrono::month(read.date->month),
                            std::chrono::day(read.date->day)};
  }
  throw AppError("invalid " + std::string(field) + " " + quoted_debug_text(text) + ": " + std::string(read.reason));
}

std::string replay_dataset_id_for_run(std::string_view run_id) {
  const std::string_view trimmed = trim(run_id);
  std::string candidate = "grafyn-" + std::string(trimmed);
  // The prefix takes 7 of the 96 bytes, so a trimmed run id of up to 89 bytes can appear in clear
  // if dataset_id_refusal has no objection. The digest form below has a fixed length of 11 + 32 =
  // 43 bytes.
  if (candidate.size() <= 96 && !dataset_id_refusal(candidate)) return candidate;
  const std::uint64_t first = fnv1a64(trimmed);
  // The same text from a different starting value, so the second half of the id is not a repeat of
  // the first.
  const std::uint64_t second = fnv1a64(trimmed, 0x84222325cbf29ce4ULL);
  std::string out = "grafyn-run-";
  append_hex16(out, first);
  append_hex16(out, second);
  return out;
}

// Copies the script in blocks around each match. In `If StrFind(Name(), "ES") >= 0 Then` the text
// up to the call's ")" is copied, " > 0" is added, and copying resumes at " Then", with a count of
// 1. A script without a match comes back unchanged with a count of 0.
std::pair<std::string, std::size_t> repair_replay_script_predicates(std::string_view script) {
  SelectorScan scan{script};
  std::string out;
  std::size_t count = 0;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < script.size();) {
    // A match can begin only with an s, so the full scan is tried at those letters alone.
    if (ascii_lower(script[i]) == 's') {
      if (const auto found = scan.match(i)) {
        out.append(script.substr(copied, found->first - copied));
        out += " > 0";
        // `copied` marks how much of the script is already accounted for in `out`. Moving both
        // positions past the match keeps the old comparison out of the next block.
        copied = i = found->second;
        ++count;
        continue;
      }
    }
    ++i;
  }
  out.append(script.substr(copied));
  return {std::move(out), count};
}

bool replay_provider_matches_connector(ReplayProvider provider, std::string_view connector) noexcept {
  const std::string lower = ascii_lower(trim(connector));
  if (lower == "ib" || lower == "tws") return provider == ReplayProvider::Tws;
  if (lower == "futu") return provider == ReplayProvider::Futu;
  // An unknown or blank connector matches neither provider.
  return false;
}

codec::JsonValue replay_collateral_value(const codec::JsonValue& config, std::span<const zir::Ticker> tickers) {
  std::vector<std::pair<zir::Ticker, zir::Ticker>> pairs;
  // The policy function takes pairs of tickers; here each ticker is paired with itself.
  for (const zir::Ticker& ticker : tickers) pairs.emplace_back(ticker, ticker);
  const zir::FuturesCollateralPolicy policy = execution_collateral_policy(config, pairs);
  const CapitalDenomination denomination = CapitalDenomination::from_ds_cfg(config);
  JsonValue out = JsonValue::object();
  out["margins"] = codec::to_json_value(policy.snapshots);
  JsonValue full = JsonValue::array();
  // The set sorts the names and removes repeats, so NQ, ES, NQ is written as ES, NQ and the output
  // does not depend on the policy's order.
  for (const std::string& ticker : std::set<std::string>(policy.full_notional.begin(), policy.full_notional.end())) {
    full.push_back(ticker);
  }
  out["full_notional"] = std::move(full);
  // Stays null when the currency is missing or blank, so the key is present in every result; "usd"
  // is written as "USD".
  JsonValue currency;
  if (denomination.capital_currency) {
    const std::string_view text = trim(*denomination.capital_currency);
    if (!text.empty()) currency = ascii_upper(text);
  }
  out["capital_currency"] = std::move(currency);
  return out;
}

double replay_loss_limit(double allocated_capital, std::optional<double> max_loss) {
  // A capital of 10000 gives a limit of 2000. With a capital of 0 the epsilon becomes the limit,
  // exceeds the capital and is refused below. A limit equal to the whole capital is accepted.
  const double limit = max_loss.value_or(std::max(0.2 * allocated_capital, 2.220446049250313e-16));
  if (!std::isfinite(limit) || limit <= 0 || limit > allocated_capital) {
    throw AppError("replay max_loss must be finite and within 0..=" + plain_number(allocated_capital) + ", got " +
                   plain_number(limit));
  }
  return limit;
}

}  // namespace quenlor::app
