/*
 * Turns a settings form into ZIR statements and places them in the one generated block of a
 * script. prepare_loaded_script drives the path: validate refuses bad values, override_lines
 * writes the statements, and merge either appends a new block or rewrites the existing one. merge
 * works on parsed statements as well as on text, because it has to know which setting each old
 * line writes before it may drop that line. Failures are thrown as ToolError before any result is
 * returned, and the input script is never modified.
 */
#include "zir/toolserver/tools/backtest_settings.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "common/codec/read_rules.h"
#include "common/float_text.h"
#include "zir/parser/expression_source.h"
#include "zir/parser/parser.h"
#include "zir/toolserver/text_rules.h"
#include "zir/toolserver/tool_error.h"
#include "zir/toolserver/tools/setting_writes.h"

namespace zir::toolserver {
namespace backtest_settings_detail {

// These are the reasons merge refuses a script, listed in the order in which it checks for them.
constexpr std::string_view kMalformedMarkers =
    "Malformed or multiple generated backtest config blocks; repair the markers before applying overrides";
constexpr std::string_view kMisplacedMarkers = "Generated backtest markers must occupy complete comment lines";
constexpr std::string_view kPrefixInvalid = "Generated backtest config must follow complete top-level ZIR statements";
constexpr std::string_view kBlockInvalid =
    "Generated backtest config is not valid ZIR; repair it before applying overrides";
constexpr std::string_view kOverridesInvalid = "Generated overrides are not valid ZIR";
constexpr std::string_view kSuffixInvalid =
    "Cannot establish override precedence: ZIR after the generated block is invalid";
constexpr std::string_view kSuffixConflict =
    "Manual code after the generated block writes an overridden or dynamic execution setting; resolve the "
    "conflicting write before applying form overrides";
constexpr std::string_view kNoncanonicalScore =
    "Cannot clear a noncanonical generated PositionScore statement; move the intended script ranking outside the "
    "generated block first";

// portfolio_rank_expression picks from this table by index, and canonical_rank_assignment uses it
// to recognise generated scores. Changing an entry means that PositionScore lines written with the
// old expression no longer count as generated and are not cleared.
constexpr std::string_view kRankExpressions[] = {
    "ROC(Close, 60)", "100 * (EMA(Close, 10) - EMA(Close, 20)) / Max(Close, 0.01)", "RSI(14)"};

// Code points with the Unicode White_Space property.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that ends at `end` (exclusive) and its length in bytes; a
// byte that is not part of a well-formed sequence counts as itself.
std::pair<char32_t, std::size_t> last_code_point(std::string_view text) {
  // The text must not be empty, or the subtraction wraps around; trim_end_unicode checks this
  // before each call. The loop steps back over at most three continuation bytes, the most a UTF-8
  // sequence can have.
  std::size_t start = text.size() - 1;
  std::size_t steps = 0;
  while (start > 0 && steps < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
    ++steps;
  }
  const auto lead = static_cast<unsigned char>(text[start]);
  const std::size_t length = text.size() - start;
  // The lead byte tells how long the sequence should be, and 0 marks a byte that cannot lead. For
  // E2 80 83 the lead announces three bytes, three were found, and the bits join to U+2003, which
  // is a space. A mismatch makes the last byte stand alone.
  const std::size_t expected = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (expected != length) return {static_cast<unsigned char>(text.back()), 1};
  char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = start + 1; i < text.size(); ++i) c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  return {c, length};
}

std::string_view trim_end_unicode(std::string_view text) {
  while (!text.empty()) {
    const auto [c, length] = last_code_point(text);
    if (!is_unicode_space(c)) break;
    text.remove_suffix(length);
  }
  return text;
}

bool is_blank_unicode(std::string_view text) { return trim_end_unicode(text).empty(); }

// All occurrences of `needle` in `text`.
std::vector<std::size_t> find_all(std::string_view text, std::string_view needle) {
  std::vector<std::size_t> found;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    found.push_back(at);
  }
  return found;
}

// Only white space between the line feed before (or the start) and the
// marker, and between the marker and the line feed after (or the end).
bool well_placed(std::string_view script, std::size_t at, std::size_t length) {
  std::size_t line_start = 0;
  // At position 0 there is nothing before the marker, and at - 1 would wrap to a search of the
  // whole script.
  if (at > 0) {
    const std::size_t feed = script.rfind('\n', at - 1);
    line_start = feed == std::string_view::npos ? 0 : feed + 1;
  }
  if (!is_blank_unicode(script.substr(line_start, at - line_start))) return false;
  const std::size_t after = at + length;
  const std::size_t feed = script.find('\n', after);
  const std::size_t line_end = feed == std::string_view::npos ? script.size() : feed;
  return is_blank_unicode(script.substr(after, line_end - after));
}

bool parses(std::string_view text) { return parse_statements(text).ok(); }

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// Lines cut after each line feed, each keeping its line feed.
std::vector<std::string_view> block_lines(std::string_view block) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < block.size(); ++i) {
    if (block[i] == '\n') {
      lines.push_back(block.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  // The rest after the last line feed is kept even when it is empty, so the pieces joined together
  // always give back the block.
  lines.push_back(block.substr(start));
  return lines;
}

// Generated calls pass only simple values, so an argument that is computed, such as a nested call,
// marks a line as edited by hand.
bool plain_argument(const Expression& argument) {
  return argument.is<Expression::Literal>() || argument.is<Expression::Identifier>() ||
         argument.is<Expression::Reserved>();
}

bool canonical_rank_assignment(const Statement& statement) {
  const auto* assignment = statement.as<Statement::Assignment>();
  if (assignment == nullptr || assignment->value == nullptr) return false;
  const auto* value = assignment->value->as<Statement::ExpressionStatement>();
  if (value == nullptr) return false;
  for (std::string_view text : kRankExpressions) {
    // The comparison is between parsed expressions rather than source text, so the layout of the
    // line does not have to match the table.
    const ExpressionParseResult parsed = parse_expression(text);
    if (parsed.ok() && parsed.expression && *parsed.expression == value->expression) return true;
  }
  return false;
}

// Whether a top-level statement of the old block may have its line cleared.
bool clearable(const Statement& statement, const SettingKeys& overridden, const std::vector<std::string_view>& lines) {
  const std::optional<std::string> key = setting_key(statement);
  // Statements that write no known setting, or one the form leaves alone, stay in the block.
  if (!key || !overridden.contains(*key)) return false;
  if (const auto* expression = statement.as<Statement::ExpressionStatement>()) {
    if (const auto* call = expression->expression.as<Expression::FunctionCall>()) {
      for (const Expression& argument : call->arguments) {
        if (!plain_argument(argument)) return false;
      }
    }
  }
  // A score outside the table may be a ranking someone typed into the block, and clearing it would
  // lose it.
  if (*key == "positionscore" && !canonical_rank_assignment(statement)) return false;
  // Line numbers start at 1, and a location of 0 is treated as the first line. merge repeats this
  // conversion when it marks the line, so the two have to stay the same.
  const std::size_t number = statement.location.line == 0 ? 1 : statement.location.line;
  if (number > lines.size()) return false;
  const std::string_view line = lines[number - 1];
  // Whole lines are removed, so a comment sharing the line would vanish with the statement. The
  // test is textual and also spares a line with "//" inside a string.
  if (line.find("//") != std::string_view::npos || line.find("/*") != std::string_view::npos) return false;
  // Parsing the line by itself shows that it holds the complete statement and nothing else. A
  // statement spread over several lines, or two on one line, fails here and is kept.
  const ParseResult alone = parse_statements(line);
  if (!alone.ok() || alone.statements.size() != 1) return false;
  return setting_key(alone.statements.front()) == key;
}

// The two lists need not have equal length: the cost settings add two lines under a single name.
// Only the lines reach the script, while the names are reported as the applied settings.
struct OverrideLines {
  std::vector<std::string> lines;
  std::vector<std::string> names;
};

std::string count_text(std::uint64_t value) { return std::to_string(value); }

std::string_view flag_text(bool value) { return value ? "True" : "False"; }

void validate(const BacktestScriptSettings& settings) {
  // The finite check is needed beside the comparison, since infinity is greater than zero. NaN
  // fails both.
  const auto positive = [](double value) { return std::isfinite(value) && value > 0.0; };
  if (settings.initial_capital && !positive(*settings.initial_capital)) {
    throw ToolError("initial_capital must be greater than zero");
  }
  // Only the position limits refuse 0; the two delay counts may be 0 and are checked just against
  // the upper bound below.
  for (const auto& limit : {settings.max_positions, settings.max_long_positions, settings.max_short_positions}) {
    if (limit && *limit == 0) throw ToolError("position limits must be greater than zero");
  }
  // A count is written as a whole-number literal, and the script's whole
  // numbers are signed 64-bit: a larger one would not parse.
  constexpr std::uint64_t kLargestCount = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::pair<const char*, std::optional<std::uint64_t>> counts[] = {
      {"max_positions", settings.max_positions},
      {"max_long_positions", settings.max_long_positions},
      {"max_short_positions", settings.max_short_positions},
      {"trade_delay_bars", settings.trade_delay_bars},
      {"same_symbol_reentry_delay_bars", settings.same_symbol_reentry_delay_bars},
  };
  for (const auto& [name, count] : counts) {
    if (count && *count > kLargestCount) {
      throw ToolError(std::string(name) + " must be at most " + std::to_string(kLargestCount));
    }
  }
  if (settings.position_size_pct &&
      !(positive(*settings.position_size_pct) && *settings.position_size_pct <= 100.0)) {
    throw ToolError("position_size_pct must be greater than zero and at most 100");
  }
  // Zero is accepted here, so a form can state that trading is free of cost.
  for (const auto& bps : {settings.commission_bps, settings.slippage_bps}) {
    if (bps && !(std::isfinite(*bps) && *bps >= 0.0)) throw ToolError("commission_bps and slippage_bps cannot be negative");
  }
}

int trade_scenario_number(const std::string& name) {
  if (name == "current_bar_close_stops_intraday") return 0;
  if (name == "current_bar_close_stops_close") return 1;
  if (name == "next_bar_open_stops_intraday") return 2;
  if (name == "next_bar_open_stops_next_open") return 3;
  throw ToolError("Invalid trade_scenario '" + name + "'");
}

OverrideLines override_lines(const BacktestScriptSettings& s, bool portfolio) {
  OverrideLines out;
  const auto add = [&](std::string line, std::string_view name) {
    out.lines.push_back(std::move(line));
    out.names.emplace_back(name);
  };
  const auto option = [](std::string_view name, std::string_view value) {
    return "SetOption(\"" + std::string(name) + "\", " + std::string(value) + ");";
  };
  if (s.initial_capital) add(option("InitialEquity", zir_number(*s.initial_capital)), "InitialEquity");
  // Either cost is enough to write both options, with the other taken as 0. Commission 5 and
  // slippage 2 give CommissionAmount 0.0007 in mode 1, the same conversion resolve_cost_base uses
  // for explicit costs.
  if (s.commission_bps || s.slippage_bps) {
    const double amount = (s.commission_bps.value_or(0.0) + s.slippage_bps.value_or(0.0)) * 0.0001;
    // The mode goes in without a name of its own because the next call records both options under
    // one name.
    out.lines.push_back(option("CommissionMode", "1"));
    add(option("CommissionAmount", zir_number(amount)), "CommissionMode/CommissionAmount");
  }
  if (s.trade_scenario) {
    add(option("TradeScenario", std::to_string(trade_scenario_number(*s.trade_scenario))), "TradeScenario");
  }
  if (s.trade_delay_bars) {
    const std::string n = count_text(*s.trade_delay_bars);
    // The single delay of the form is used for all four arguments.
    add("SetTradeDelays(" + n + ", " + n + ", " + n + ", " + n + ");", "SetTradeDelays");
  }
  if (s.max_positions) {
    // A run on a single ticker gets 1 whatever count the form holds, but only if the form sets the
    // count at all.
    add(option("MaxOpenPositions", portfolio ? count_text(*s.max_positions) : "1"), "MaxOpenPositions");
  }
  if (s.max_long_positions) add(option("MaxOpenLong", count_text(*s.max_long_positions)), "MaxOpenLong");
  if (s.max_short_positions) add(option("MaxOpenShort", count_text(*s.max_short_positions)), "MaxOpenShort");
  if (s.position_size_pct) {
    add("SetPositionSize(" + zir_number(*s.position_size_pct) + ", spsPercentOfEquity);", "SetPositionSize");
  }
  if (s.allow_same_bar_exit) add(option("AllowSameBarExit", flag_text(*s.allow_same_bar_exit)), "AllowSameBarExit");
  if (s.use_prev_bar_equity_for_pos_sizing) {
    add(option("UsePrevBarEquityForPosSizing", flag_text(*s.use_prev_bar_equity_for_pos_sizing)),
        "UsePrevBarEquityForPosSizing");
  }
  if (s.same_symbol_reentry_delay_bars) {
    add(option("SameSymbolReentryDelayBars", count_text(*s.same_symbol_reentry_delay_bars)),
        "SameSymbolReentryDelayBars");
  }
  // The choice "script" yields no expression and so no line. prepare_loaded_script hands that
  // choice to merge separately, since an older generated score may still have to go.
  if (portfolio && s.portfolio_rank) {
    if (const std::optional<std::string> expression = portfolio_rank_expression(*s.portfolio_rank)) {
      add("PositionScore = " + *expression + ";", "PositionScore");
    }
  }
  return out;
}

std::string merge(std::string_view script, const OverrideLines& overrides, bool script_ranking) {
  const std::vector<std::size_t> starts = find_all(script, kSettingsStartMarker);
  const std::vector<std::size_t> ends = find_all(script, kSettingsEndMarker);
  // Without markers the block goes to the end, after one blank line, and the script itself is not
  // parsed. With nothing to write, the text comes back unchanged.
  if (starts.empty() && ends.empty()) {
    if (overrides.lines.empty()) return std::string(script);
    std::string out(trim_end_unicode(script));
    out += "\n\n";
    out += kSettingsStartMarker;
    out += '\n';
    out += join_lines(overrides.lines);
    out += '\n';
    out += kSettingsEndMarker;
    return out;
  }
  // Exactly one marker of each kind is required, and the end marker must begin behind the whole
  // start marker. The length computed for the block below relies on that order.
  if (starts.size() != 1 || ends.size() != 1 || ends.front() < starts.front() + kSettingsStartMarker.size()) {
    throw ToolError(std::string(kMalformedMarkers));
  }
  const std::size_t start = starts.front();
  const std::size_t end = ends.front();
  if (!well_placed(script, start, kSettingsStartMarker.size()) || !well_placed(script, end, kSettingsEndMarker.size())) {
    throw ToolError(std::string(kMisplacedMarkers));
  }
  const std::size_t block_start = start + kSettingsStartMarker.size();
  // The text before the block has to parse by itself. Otherwise the marker could sit inside an
  // unfinished statement, and new lines would be inserted into the middle of it.
  if (!parses(script.substr(0, start))) throw ToolError(std::string(kPrefixInvalid));
  const std::string_view block = script.substr(block_start, end - block_start);
  const ParseResult old_block = parse_statements(block);
  if (!old_block.ok()) throw ToolError(std::string(kBlockInvalid));
  // This exit comes after the checks above, so a damaged block is reported even when the form
  // changes nothing.
  if (overrides.lines.empty() && !script_ranking) return std::string(script);

  const std::string joined = join_lines(overrides.lines);
  // The keys are taken from the parsed new lines, so old and new statements are matched through
  // the same setting_key.
  const ParseResult parsed_overrides = parse_statements(joined);
  if (!parsed_overrides.ok()) throw ToolError(std::string(kOverridesInvalid));
  SettingKeys overridden;
  for (const Statement& statement : parsed_overrides.statements) {
    if (std::optional<std::string> key = setting_key(statement)) overridden.insert(std::move(*key));
  }
  // No new line carries this key when the script ranks for itself. Adding it lets the old
  // generated score be cleared and includes the score in the check of the code after the block.
  if (script_ranking) overridden.insert("positionscore");

  // Code behind the block runs later and would win over it, so that code must parse and must not
  // write any of the overridden settings.
  const ParseResult after = parse_statements(script.substr(end + kSettingsEndMarker.size()));
  if (!after.ok()) throw ToolError(std::string(kSuffixInvalid));
  for (const Statement& statement : after.statements) {
    if (conflicting_writes(statement, overridden)) throw ToolError(std::string(kSuffixConflict));
  }

  const std::vector<std::string_view> lines = block_lines(block);
  std::vector<bool> cleared(lines.size(), false);
  // An old line that may not be cleared stays, and the new line for the same setting is added
  // below it, where it runs later.
  for (const Statement& statement : old_block.statements) {
    if (clearable(statement, overridden, lines)) {
      cleared[(statement.location.line == 0 ? 1 : statement.location.line) - 1] = true;
    } else if (script_ranking && setting_key(statement) == std::optional<std::string>("positionscore")) {
      throw ToolError(std::string(kNoncanonicalScore));
    }
  }

  std::string kept_text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!cleared[i]) kept_text += lines[i];
  }
  // Trimming the end keeps blank lines from piling up when the form is applied again. The result
  // is a view into kept_text, which must stay unchanged until body is built.
  const std::string_view kept = trim_end_unicode(kept_text);
  std::string body;
  if (!overrides.lines.empty()) {
    if (kept.empty()) {
      // Kept text normally begins with the line feed that followed the start marker. When nothing
      // is kept that line feed is gone too, so it is added here to leave the marker alone on its
      // line.
      body = "\n" + joined + "\n";
    } else {
      body = std::string(kept) + "\n" + joined + "\n";
    }
  } else {
    // This is reached only for script ranking without other overrides. If nothing is kept, the
    // block becomes a single line feed between the two markers.
    body = std::string(kept) + "\n";
  }
  std::string out(script.substr(0, block_start));
  out += body;
  // The tail starts at the end marker itself, so the marker and all code after it are copied as
  // they were.
  out += script.substr(end);
  return out;
}

}  // namespace backtest_settings_detail

void read_number_or_blank(quenlor::codec::Content& content, std::optional<double>& out,
                          const quenlor::codec::ReadContext& context) {
  using Kind = quenlor::codec::Content::Kind;
  switch (content.kind()) {
    case Kind::Null:
      out.reset();
      return;
    case Kind::U64:
      // Integers of every width become doubles, so those beyond 2^53 may be rounded.
      out = static_cast<double>(content.as_u64());
      return;
    case Kind::I64:
      out = static_cast<double>(content.as_i64());
      return;
    case Kind::I32:
      out = static_cast<double>(content.as_i32());
      return;
    case Kind::F64:
      out = content.as_f64();
      return;
    case Kind::String: {
      std::string_view text = text_rules::trim(content.as_string());
      if (text.empty()) {
        out.reset();
        return;
      }
      // std::from_chars accepts a leading minus but no plus, so one plus is removed first. "+5"
      // reads as 5, while "++5" still begins with a plus and is refused below.
      if (text.front() == '+') text.remove_prefix(1);
      double value = 0.0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      // A text that is not a whole finite number is refused: NaN, infinities
      // and values beyond the double range would become settings no form means.
      if (text.empty() || text.front() == '+' || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        quenlor::codec::throw_message(context, "invalid float literal");
      }
      out = value;
      return;
    }
    default:
      quenlor::codec::throw_untagged(context, "NumberOrBlank");
  }
}

void append_zir_real(std::string& out, double value) { expression_source::append_real_literal(out, value); }

std::string zir_number(double value) {
  std::string out;
  // The distance is measured from the truncated value. From magnitude 1 upward, neighbouring
  // doubles are at least 2^-52 apart, so only exact whole numbers pass, while a tiny value such as
  // 1e-17 is written as zero.
  if (std::isfinite(value) && std::fabs(value - std::trunc(value)) < 0x1p-52) {
    // Rounding a tiny negative value gives -0.0, and adding 0.0 turns that into plain zero, so no
    // minus sign is written.
    append_zir_real(out, std::round(value) + 0.0);
  } else {
    append_zir_real(out, value);
  }
  return out;
}

std::optional<std::string> portfolio_rank_expression(std::string_view rank) {
  if (rank == "roc_60") return std::string(backtest_settings_detail::kRankExpressions[0]);
  if (rank == "ema_spread") return std::string(backtest_settings_detail::kRankExpressions[1]);
  if (rank == "rsi_14") return std::string(backtest_settings_detail::kRankExpressions[2]);
  if (rank == "script") return std::nullopt;
  // An unknown name throws instead of returning nothing, because an empty result already means
  // that the script does its own ranking.
  throw ToolError("Invalid portfolio_rank '" + std::string(rank) + "'");
}

bool resolve_portfolio_semantics(const std::optional<std::string>& portfolio_mode, bool watchlist_given,
                                 std::size_t ticker_count) {
  const std::string mode = portfolio_mode.value_or("auto");
  // A watchlist counts even if it holds one ticker, so the choice depends on how the tickers were
  // given and not only on their number.
  if (mode == "auto") return ticker_count >= 2 || watchlist_given;
  if (mode == "single") {
    if (watchlist_given || ticker_count >= 2) {
      throw ToolError("portfolio_mode=single requires exactly one explicit ticker and no watchlist");
    }
    return false;
  }
  if (mode == "portfolio") return true;
  throw ToolError("Invalid portfolio_mode '" + mode + "' (expected auto, single, or portfolio)");
}

// The portfolio flag alone decides the semantics here; settings.portfolio_mode is not read, so a
// caller resolves it first with resolve_portfolio_semantics.
PreparedBacktestScript prepare_loaded_script(std::string_view script, const BacktestScriptSettings& settings,
                                             bool portfolio) {
  // Validation comes first because the later steps turn the values into source text without
  // checking their ranges again.
  backtest_settings_detail::validate(settings);
  backtest_settings_detail::OverrideLines overrides = backtest_settings_detail::override_lines(settings, portfolio);
  const bool script_ranking = settings.portfolio_rank == std::optional<std::string>("script");
  PreparedBacktestScript prepared;
  prepared.effective_script = backtest_settings_detail::merge(script, overrides, script_ranking);
  // The names are moved out only after merge has finished with overrides. They list what the form
  // set, even where the script already held the same values.
  prepared.applied_settings = std::move(overrides.names);
  prepared.portfolio = portfolio;
  return prepared;
}

}  // namespace zir::toolserver
