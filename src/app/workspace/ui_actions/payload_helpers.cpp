/*
 * Reads loosely shaped JSON, such as tool parameters, run arguments and run results, into the
 * values that tabs and dashboards are built from. Lookups go through member and text_member, which
 * treat a wrong kind like a missing key, so each helper is a chain of sources ending in a default
 * or in nothing. Results pass through result_payload, which unwraps the different envelopes a run
 * may answer in. The title helpers form a second chain, from explicit titles through the script's
 * text to its file name. No state is kept between calls; apart from the current day, answers
 * depend on the arguments alone.
 */
#include "app/workspace/ui_actions/payload_helpers.h"

#include <array>
#include <chrono>
#include <cstdio>

#include "app/script_runs/tool_arguments.h"
#include "common/ascii_case.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/unicode_case.h"

namespace quenlor::app::ui_actions {

namespace {

std::string_view trimmed(std::string_view text) { return codec::trim_unicode_white_space(text); }

// The member `key` of an object; nothing for other values or a missing key.
const JsonValue* member(const JsonValue& value, std::string_view key) {
  // The pointer leads into `value` itself, so that value must outlive it. Callers that look into a
  // computed payload therefore keep the payload in a local first.
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

const std::string* text_member(const JsonValue& value, std::string_view key) {
  const JsonValue* found = member(value, key);
  return found && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// Rows with fewer than seven spellings leave the remaining inputs as empty views, which
// timeframe_row must skip.
struct TimeframeRow {
  std::array<std::string_view, 7> inputs;
  std::string_view bar_size;
  std::string_view short_code;
};

// The order matters in one place: timeframe_row picks the daily row by its index, 6. A row
// inserted above it has to move that index too. Spellings are in lower case because the keys are
// lower-cased before comparison.
constexpr std::array<TimeframeRow, 9> kTimeframes = {{
    {{"1m", "1mn", "1min", "1-min", "minute", "1minute", "1-minute"}, "1 min", "1mn"},
    {{"5m", "5mn", "5min", "5-min", "5minute", "5-minute"}, "5 mins", "5mn"},
    {{"15m", "15mn", "15min", "15-min", "15minute", "15-minute"}, "15 mins", "15mn"},
    {{"30m", "30mn", "30min", "30-min", "30minute", "30-minute"}, "30 mins", "30mn"},
    {{"1h", "1hr", "hour", "1hour", "1-hour"}, "1 hour", "1h"},
    {{"4h", "4hr", "4hour", "4-hour"}, "4 hours", "4h"},
    {{"1d", "day", "daily", "1 day"}, "1 day", "1d"},
    {{"1w", "week", "weekly", "1 week"}, "1 week", "1w"},
    {{"1mo", "month", "monthly", "1 month"}, "1 month", "1mo"},
}};

// The row of a trimmed, lower-cased time frame; the daily row for "".
const TimeframeRow* timeframe_row(const std::string& key) {
  if (key.empty()) return &kTimeframes[6];
  for (const TimeframeRow& row : kTimeframes) {
    for (const std::string_view input : row.inputs) {
      if (!input.empty() && input == key) return &row;
    }
  }
  return nullptr;
}

// The symbols of `list` (texts, trimmed, blank ones skipped, dollars
// stripped) added to `out` unless there already.
void add_symbols(std::vector<std::string>& out, const JsonValue* list) {
  if (!list || !list->is_array()) return;
  for (const JsonValue& element : *list) {
    if (!element.is_string()) continue;
    const std::string_view text = trimmed(element.get_ref<const std::string&>());
    if (text.empty()) continue;
    std::string symbol = trim_and_strip_dollars(text);
    if (std::find(out.begin(), out.end(), symbol) == out.end()) out.push_back(std::move(symbol));
  }
}

// The file stem of a path as the platform's path rules give it: the last
// component that is neither empty nor ".", without its final extension
// (".hidden" keeps its name); nothing for "..", "/" and "".
std::optional<std::string_view> file_stem(std::string_view path) {
  // Each real component replaces the one before, so the last one stays: "a/b.zir/" ends with an
  // empty part and still gives "b". Only the final extension goes, so "x.tar.gz" gives "x.tar".
  std::string_view name;
  std::size_t at = 0;
  // The position moves one past the slash, or one past the end after the last part, which is what
  // ends the loop. An empty path takes one round with an empty part.
  while (at <= path.size()) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string_view part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") name = part;
    at = slash + 1;
  }
  if (name.empty() || name == "..") return std::nullopt;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The first usable title wins, and a generic one does not stop the search: "// title: Performance"
// followed by "// name: Gap Up" gives "Gap Up". The prefixes match in lower case only, at the
// start of the trimmed line.
std::optional<std::string> title_from_comments(std::string_view source) {
  std::size_t at = 0;
  while (at <= source.size()) {
    const std::size_t end = std::min(source.find('\n', at), source.size());
    std::string_view line = source.substr(at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trimmed(line);
    for (const std::string_view prefix : {std::string_view("// title:"), std::string_view("// name:")}) {
      if (!line.starts_with(prefix)) continue;
      if (auto title = normalize_title_candidate(line.substr(prefix.size()))) return title;
    }
    at = end + 1;
  }
  return std::nullopt;
}

// The order of the tests decides when several match: a source with both "RSI(" and "VOLUME" is
// titled "RSI". The tests are plain substring searches over the upper-cased text, comments
// included.
std::optional<std::string> title_from_indicators(std::string_view source) {
  const std::string upper = ascii_upper(source);
  const auto has = [&](std::string_view word) { return upper.find(word) != std::string::npos; };
  if (has("CORRELATION(")) return "Correlation";
  if (has("RELSTRENGTH(") || has("RELATIVE STRENGTH")) return "Relative Strength";
  if (has("RSI(")) return "RSI";
  if (has("MACD(")) return "MACD";
  if (has("ADX(")) return "ADX";
  if (has("BOLLINGER") || has("BBAND")) return "Bollinger";
  if (has("VOLUME")) return "Volume";
  return std::nullopt;
}

std::optional<std::string> title_from_script_name(std::string_view reference) {
  const std::string_view text = trimmed(reference);
  // A reference longer than 180 bytes or spanning lines is not treated as a path and gives no
  // title.
  if (text.empty() || text.size() > 180 || text.find_first_of("\n\r") != std::string_view::npos) return std::nullopt;
  const auto stem = file_stem(text);
  if (!stem) return std::nullopt;
  std::string joined;
  // For "runs/tmp_gap-up.zir" the stem is "tmp_gap-up"; "tmp" is dropped and the result is "Gap
  // Up". When all words are dropped the joined text is empty and normalize_title_candidate turns
  // it into nothing.
  for (const std::string& word : humanize_script_name(*stem)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return normalize_title_candidate(joined);
}

}  // namespace

// Blanks go first, as a leading one would hide the dollar: " $$ABC " gives "ABC". The result may
// be empty, for instance for "$", so callers that need a symbol test for that.
std::string trim_and_strip_dollars(std::string_view text) {
  std::string_view out = trimmed(text);
  while (out.starts_with('$')) out.remove_prefix(1);
  return std::string(out);
}

// The two tools that name a view ignore "view_type". For other tools a text there is returned
// unchecked, so the caller must deal with unknown views.
std::string desired_view(std::string_view tool_name, const JsonValue& params) {
  if (tool_name == "show_dashboard") return "dashboard";
  if (tool_name == "open_chart") return "chart";
  if (const std::string* view = text_member(params, "view_type")) return *view;
  return "chart";
}

// Sources run from the most specific to the most general: the call's own symbol, the run's first
// ticker, its single ticker, then the conversation's first symbol. One that is blank after
// cleaning counts as missing and the next is tried.
std::optional<std::string> extract_symbol(const JsonValue& params, const JsonValue& run_arguments,
                                          const AgentContext& context) {
  const auto usable = [](const JsonValue* value) -> std::optional<std::string> {
    if (!value || !value->is_string()) return std::nullopt;
    std::string symbol = trim_and_strip_dollars(value->get_ref<const std::string&>());
    if (symbol.empty()) return std::nullopt;
    return symbol;
  };
  if (auto symbol = usable(member(params, "symbol"))) return symbol;
  // The emptiness test guards front(). Only the first element is considered; if it is unusable,
  // later ones are not tried.
  if (const JsonValue* tickers = member(run_arguments, "tickers"); tickers && tickers->is_array() && !tickers->empty()) {
    if (auto symbol = usable(&tickers->front())) return symbol;
  }
  if (auto symbol = usable(member(run_arguments, "ticker"))) return symbol;
  if (!context.symbols().empty()) return context.symbols().front();
  return std::nullopt;
}

DateRange extract_date_range(const JsonValue& params, const JsonValue& run_arguments) {
  if (const JsonValue* range = member(params, "date_range")) {
    const std::string* start = text_member(*range, "start");
    const std::string* end = text_member(*range, "end");
    // The range counts only when both ends are texts; half a range is ignored whole, not mixed
    // with the run's dates. With just a start in the parameters and a run start_date of
    // "2015-01-01", the answer is 2015-01-01 to 2024-12-31.
    if (start && end) return {*start, *end};
  }
  const std::string* start = text_member(run_arguments, "start_date");
  const std::string* end = text_member(run_arguments, "end_date");
  return {start ? *start : "2000-01-01", end ? *end : "2024-12-31"};
}

// "Daily" and "" both give "1 day". An unknown time frame is passed on in its normalised form, so
// " 2H " gives "2h".
std::string timeframe_to_bar_size(std::string_view timeframe) {
  std::string key = unicode_lower(trimmed(timeframe));
  const TimeframeRow* row = timeframe_row(key);
  return row ? std::string(row->bar_size) : key;
}

std::string timeframe_short_code(std::string_view timeframe) {
  std::string key = unicode_lower(trimmed(timeframe));
  const TimeframeRow* row = timeframe_row(key);
  return row ? std::string(row->short_code) : key;
}

// Returns a reference to the argument or to a part of it, so the argument must outlive the answer.
// Run data at the top level wins over a nested envelope. A "structuredContent" that is null gives
// the result itself, without a look at "structured_content".
const JsonValue& zir_result_payload(const JsonValue& result) {
  if (member(result, "equity_curve") || member(result, "metrics")) return result;
  if (const JsonValue* structured = member(result, "structuredContent")) {
    return structured->is_null() ? result : *structured;
  }
  if (const JsonValue* structured = member(result, "structured_content"); structured && !structured->is_null()) {
    return *structured;
  }
  return result;
}

// The first block whose text parses wins, whatever kind of JSON it is; a text of "42" gives the
// number 42. Blocks without text, blank ones and plain prose are passed over.
std::optional<JsonValue> parse_zir_result_content_payload(const JsonValue& result) {
  const JsonValue* content = member(result, "content");
  if (!content || !content->is_array()) return std::nullopt;
  for (const JsonValue& block : *content) {
    const std::string* text = text_member(block, "text");
    if (!text) continue;
    const std::string_view body = trimmed(*text);
    if (body.empty()) continue;
    try {
      return codec::read_json_text<JsonValue>(body);
    } catch (const codec::CodecError&) {
      // Not JSON: the next block may be.
    }
  }
  return std::nullopt;
}

// JSON found in the content blocks is preferred to structured content. Returning by value copies
// what zir_result_payload refers to, so the answer does not depend on the argument's lifetime.
JsonValue result_payload(const JsonValue& result) {
  if (auto parsed = parse_zir_result_content_payload(result)) return std::move(*parsed);
  return zir_result_payload(result);
}

// A payload can be charted when both "data" and "config.plots" are arrays with at least one
// element; otherwise nothing is returned, so callers need not check the two again.
std::optional<JsonValue> analyze_chart_payload(const ZirRunContext& run) {
  if (!run.result) return std::nullopt;
  JsonValue payload = result_payload(*run.result);
  const JsonValue* data = member(payload, "data");
  if (!data || !data->is_array() || data->empty()) return std::nullopt;
  const JsonValue* config = member(payload, "config");
  const JsonValue* plots = config ? member(*config, "plots") : nullptr;
  if (!plots || !plots->is_array() || plots->empty()) return std::nullopt;
  return payload;
}

std::vector<std::string> ticker_symbols_for_cache(const JsonValue& data_source, const ZirRunContext& run) {
  std::vector<std::string> out;
  add_symbols(out, member(data_source, "tickers"));
  // Tickers in the data source settle the question. Otherwise the run's own tickers and the
  // symbols it traded are merged: arguments ["$ABC"] with trades in "ABC" and "XYZ" give ["ABC",
  // "XYZ"].
  if (!out.empty()) return out;
  add_symbols(out, member(run.arguments, "tickers"));
  if (!run.result) return out;
  // Must be a named local, as `trades` and the loop below point into it.
  const JsonValue payload = result_payload(*run.result);
  const JsonValue* trades = member(payload, "trades");
  if (!trades || !trades->is_array()) return out;
  for (const JsonValue& trade : *trades) {
    const std::string* symbol = text_member(trade, "Symbol");
    if (!symbol) continue;
    std::string text(trimmed(*symbol));
    if (text.empty() || std::find(out.begin(), out.end(), text) != out.end()) continue;
    out.push_back(std::move(text));
  }
  return out;
}

std::string utc_today() {
  // system_clock counts from the Unix epoch in UTC, so flooring to days gives the UTC date
  // whatever the machine's time zone.
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day date(today);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// Reads the clock here and nowhere below, so the overload with `today` gives repeatable answers.
JsonValue args_to_data_source_config(const JsonValue& run_arguments, const JsonValue* result) {
  return args_to_data_source_config(run_arguments, result, utc_today());
}

// Later writes replace earlier ones under the same key, so the order of the steps is the order of
// precedence: defaults and named arguments, then the copied keys, the saved arguments and last the
// result's execution settings.
JsonValue args_to_data_source_config(const JsonValue& run_arguments, const JsonValue* result, std::string_view today) {
  static constexpr std::array<std::string_view, 11> kCopied = {
      "initial_capital",       "leverage",         "margin_rate",          "long_maintenance_margin",
      "short_maintenance_margin", "futures_margin_mode", "margin_account",  "capital_currency",
      "futures_margin_config", "commission_per_contract", "validation"};
  const std::string* start = text_member(run_arguments, "start_date");
  const std::string* end = text_member(run_arguments, "end_date");
  const std::string* provider = text_member(run_arguments, "provider");
  const std::string* timeframe = text_member(run_arguments, "timeframe");
  JsonValue config = JsonValue::object();
  config["dateRange"] = JsonValue::object();
  config["dateRange"]["start"] = start ? *start : std::string("2000-01-01");
  config["dateRange"]["end"] = end ? *end : std::string(today);
  config["provider"] = provider ? *provider : std::string("vesko");
  // An absent time frame is read as "daily" and stored as "1d".
  config["timeframe"] = timeframe_short_code(timeframe ? std::string_view(*timeframe) : std::string_view("daily"));
  if (const std::string* watchlist = text_member(run_arguments, "watchlist")) config["watchlistId"] = *watchlist;
  // An array is copied as it stands, even an empty one, and then "ticker" is not consulted. A
  // single ticker is cleaned and wrapped, so "$ABC" becomes ["ABC"] and readers find a list in
  // both cases.
  if (const JsonValue* tickers = member(run_arguments, "tickers"); tickers && tickers->is_array()) {
    config["tickers"] = *tickers;
  } else if (const std::string* ticker = text_member(run_arguments, "ticker"); ticker && !trimmed(*ticker).empty()) {
    config["tickers"] = JsonValue::array({trim_and_strip_dollars(*ticker)});
  }
  for (const std::string_view key : kCopied) {
    // Values are copied whatever their kind, null included; a key the run did not give stays
    // absent.
    if (const JsonValue* value = member(run_arguments, key)) config[std::string(key)] = *value;
  }
  config["backtest_arguments"] = saved_backtest_arguments(run_arguments);
  if (result) {
    const JsonValue payload = result_payload(*result);
    // Comes last so that the settings the result reports win over those the arguments asked for.
    if (const JsonValue* execution = member(payload, "execution_config")) {
      for (const std::string_view key : kExecutionKeys) {
        if (const JsonValue* value = member(*execution, key)) config[std::string(key)] = *value;
      }
    }
  }
  return config;
}

// Only a text that is generic as a whole is refused, in whatever case: "PERFORMANCE" gives
// nothing, while "Performance of gaps" is kept with its own capitals.
std::optional<std::string> normalize_title_candidate(std::string_view candidate) {
  const std::string_view text = trimmed(candidate);
  if (text.empty()) return std::nullopt;
  const std::string folded = ascii_lower(text);
  for (const std::string_view generic :
       {"performance", "scan results", "scanner results", "explore results", "explorer results"}) {
    if (folded == generic) return std::nullopt;
  }
  return std::string(text);
}

std::vector<std::string> humanize_script_name(std::string_view stem) {
  static constexpr std::array<std::string_view, 8> kDropped = {"zir",    "tmp",     "test",    "temp",
                                                               "result", "script",  "results", "dashboard"};
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < stem.size()) {
    // Bytes outside ASCII letters and digits separate words, those of multi-byte characters
    // included.
    if (!is_ascii_alnum(stem[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < stem.size() && is_ascii_alnum(stem[end])) ++end;
    std::string word = ascii_lower(stem.substr(at, end - at));
    at = end;
    // Compared while still in lower case, like the list, so this must precede the capital.
    // "ZIR_rsi2-Scan_results" gives "Rsi2" and "Scan".
    if (std::find(kDropped.begin(), kDropped.end(), word) != kDropped.end()) continue;
    word[0] = ascii_upper(word[0]);
    words.push_back(std::move(word));
  }
  return words;
}

// Titles set by the run come before those read from its script, and the first that survives
// normalisation is used. An untitled scan whose script calls "RSI(" becomes "RSI Scanner"; a
// backtest that offers nothing becomes "Custom Strategy".
std::string quick_access_dashboard_title(const ZirRunContext& run, ZirRunType type) {
  std::optional<std::string> candidate;
  if (const std::string* title = text_member(run.arguments, "title")) candidate = normalize_title_candidate(*title);
  if (!candidate) {
    if (const std::string* title = text_member(run.arguments, "dashboard_title")) {
      candidate = normalize_title_candidate(*title);
    }
  }
  if (!candidate) candidate = title_from_comments(run.script_source);
  if (!candidate) candidate = title_from_indicators(run.script_source);
  if (!candidate) candidate = title_from_script_name(run.script_ref);
  std::string title = candidate.value_or("Custom");
  const std::string_view word = type == ZirRunType::Scan      ? "Scanner"
                                : type == ZirRunType::Explore ? "Explorer"
                                                              : "Strategy";
  // Keeps the kind from appearing twice: a scan titled "My scanner" stays as it is.
  if (ascii_lower(title).find(ascii_lower(word)) != std::string::npos) return title;
  return title + " " + std::string(word);
}

// Keeps the order and, unlike add_symbols, the duplicates: ["$ABC", 5, "ABC"] gives "ABC" twice.
// Entries left empty after cleaning are dropped, and a value that is no array gives an empty list.
std::vector<std::string> normalized_symbol_list(const JsonValue& symbols) {
  std::vector<std::string> out;
  if (!symbols.is_array()) return out;
  for (const JsonValue& element : symbols) {
    if (!element.is_string()) continue;
    std::string symbol = trim_and_strip_dollars(element.get_ref<const std::string&>());
    if (!symbol.empty()) out.push_back(std::move(symbol));
  }
  return out;
}

}  // namespace quenlor::app::ui_actions
