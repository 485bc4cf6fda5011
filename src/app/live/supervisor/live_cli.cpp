/*
 * Runs two diagnostic commands from the command line and prints each result as one line of JSON on
 * standard output. Arguments are checked into typed values first, then the live code's own
 * functions do the work. Failures take two routes: a bad command line is thrown as Usage and ends
 * with the usage text and exit code 2, while a failure of the work itself is caught in the
 * command, written to standard error and ends with 1.
 */
#include "app/live/supervisor/live_cli.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "app/live/corporate_actions/corporate_actions.h"
#include "app/live/supervisor/swing_runtime.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "zir/live/auction_schedule_json.h"
#include "zir/toolserver/argument_helpers.h"
#include "zir/toolserver/symbol_lookup.h"

namespace quenlor::app {
namespace live_cli_detail {

using codec::JsonValue;

// Deliberately kept apart from std::exception: the commands catch that type around their work, and
// a Usage thrown inside, as by provider_of in splits, must pass them and reach run_live_cli.
struct Usage {
  std::string text;
};

// --name value pairs, each at most once, only the names allowed.
std::map<std::string, std::string> options(const std::vector<std::string>& args, std::size_t from,
                                           std::initializer_list<const char*> allowed) {
  std::map<std::string, std::string> out;
  for (std::size_t i = from; i < args.size(); ++i) {
    bool known = false;
    for (const char* name : allowed) known = known || args[i] == name;
    // The word after a name is taken as its value whatever it looks like: in "--at --margin 5" the
    // value of --at is "--margin", and "5" is then refused as unexpected.
    if (!known) throw Usage{"unexpected argument '" + args[i] + "'"};
    if (i + 1 >= args.size()) throw Usage{"option " + args[i] + " needs a value"};
    if (!out.emplace(args[i], args[i + 1]).second) throw Usage{"option " + args[i] + " given twice"};
    // Steps over the value, so that the loop's own increment lands on the next name.
    ++i;
  }
  return out;
}

const std::string& required(const std::map<std::string, std::string>& given, const char* name) {
  const auto found = given.find(name);
  if (found == given.end()) throw Usage{std::string("missing ") + name};
  return found->second;
}

// Empty items are dropped, so "A,,B," gives A and B, but spaces are kept as part of a symbol. A
// list with nothing in it, such as ",", is a usage error, so callers always get at least one
// symbol.
std::vector<std::string> symbols_of(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) out.push_back(item);
  }
  if (out.empty()) throw Usage{"--tickers names no ticker"};
  return out;
}

zir::UtcDateTime instant(const std::string& text, const char* name) {
  const auto parsed = zir::parse_rfc3339(text);
  if (!parsed) throw Usage{std::string(name) + " wants an RFC 3339 instant, not '" + text + "'"};
  return *parsed;
}

// The end test makes the whole text count: "5s" stops at the 's' and is refused. A sign, a leading
// space, an empty text and a number too large for 64 bits fail as well.
std::uint64_t whole(const std::string& text, const char* name) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) throw Usage{std::string(name) + " wants whole seconds"};
  return value;
}

std::string provider_of(const std::map<std::string, std::string>& given) {
  const auto found = given.find("--provider");
  if (found == given.end()) return "tws";
  if (found->second != "tws" && found->second != "futu") throw Usage{"--provider is tws or futu"};
  return found->second;
}

void print(const JsonValue& value) {
  const std::string line = value.dump() + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

int swing_resolve(const std::vector<std::string>& args) {
  const auto given = options(args, 2, {"--tickers", "--provider", "--at", "--margin", "--period"});
  const std::vector<std::string> symbols = symbols_of(required(given, "--tickers"));
  const zir::UtcDateTime at = instant(required(given, "--at"), "--at");
  const std::string provider = provider_of(given);
  const std::uint64_t margin = given.contains("--margin") ? whole(given.at("--margin"), "--margin") : 0;
  // The period is used twice below: whether it is under 60 is passed to the runtime's resolution,
  // and the watermark is computed from it. So without --period, tws runs with 5 and true, futu
  // with 60 and false.
  const std::uint64_t period =
      given.contains("--period") ? whole(given.at("--period"), "--period") : (provider == "tws" ? 5 : 60);
  try {
    const std::vector<zir::Ticker> tickers = zir::toolserver::resolve_tickers_for_provider(provider, symbols);
    const SwingLiveRuntime runtime = resolve_swing_runtime_blocking(tickers, margin, at, period < 60);
    JsonValue out = JsonValue::object();
    out["session"] = codec::to_json_value(runtime.session);
    out["venue"] = std::string(zir::to_string(runtime.venue));
    out["realization"] = std::string(zir::to_string(runtime.realization));
    // The key is present either way, with a JSON null when there is no next session.
    out["next_session"] = runtime.next_session ? codec::to_json_value(*runtime.next_session) : JsonValue();
    out["schedule"] = codec::to_json_value(zir::auction_schedule_json(runtime.schedule));
    out["watermark"] = zir::format_rfc3339_utc(native_subdaily_watermark(at, period));
    print(out);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quenlor live swing: %s\n", e.what());
    return 1;
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Without --restore it prints the corporate actions alone. With it, the splits of one ticker are
// also applied to the bars read from the given file, and both the actions and the changed bars are
// printed.
int splits(const std::vector<std::string>& args) {
  const auto given =
      options(args, 1, {"--tickers", "--provider", "--from", "--to", "--restore", "--point", "--bar-size", "--zone"});
  const std::vector<std::string> symbols = symbols_of(required(given, "--tickers"));
  const zir::UtcDateTime from = instant(required(given, "--from"), "--from");
  const zir::UtcDateTime to = instant(required(given, "--to"), "--to");
  const bool restore = given.contains("--restore");
  std::optional<zir::TradingDate> point;
  if (restore) {
    // These three are optional to the parser but needed by a restore, so they are checked here,
    // before anything is fetched; the later at() calls rely on it.
    for (const char* name : {"--point", "--bar-size", "--zone"}) (void)required(given, name);
    if (symbols.size() != 1) throw Usage{"--restore takes the splits of one ticker"};
    try {
      // The date goes through the JSON reader, which wants a string, hence the added quotes. Its
      // failure is turned into a usage error, as the text came from the command line.
      point = codec::read_json_text<zir::TradingDate>("\"" + given.at("--point") + "\"");
    } catch (const std::exception&) {
      throw Usage{"--point wants YYYY-MM-DD, not '" + given.at("--point") + "'"};
    }
  }
  try {
    std::vector<zir::Ticker> tickers;
    // The tws default of provider_of does not apply here: without --provider, the symbols become
    // plain tickers and no provider resolution is done.
    if (given.contains("--provider")) {
      tickers = zir::toolserver::resolve_tickers_for_provider(provider_of(given), symbols);
    } else {
      for (const std::string& symbol : symbols) tickers.push_back(zir::Ticker::symbol(symbol));
    }
    JsonValue out = JsonValue::object();
    if (!restore) {
      out["actions"] = codec::to_json_value(fetch_zir_actions(tickers, from, to));
      print(out);
      return 0;
    }
    const auto found = fetch_splits_for_tickers(tickers, from, to);
    std::vector<DetectedSplit> ticker_splits = found.at(tickers[0]);
    std::vector<zir::CorporateAction> actions;
    for (const DetectedSplit& split : ticker_splits) actions.push_back(split.to_zir());
    auto bars = codec::read_json_text<std::vector<zir::Bar>>(read_file(given.at("--restore")));
    // Changes the bars in place, so it has to run before they are put into the output. It takes
    // the splits as they were detected; the converted copies serve only the printed actions.
    restore_point_in_time_prices(bars, *point, zir::toolserver::parse_bar_size(given.at("--bar-size")),
                                 given.at("--zone"), ticker_splits);
    out["actions"] = codec::to_json_value(zir::dedup_fetched_corporate_actions(std::move(actions)));
    out["bars"] = codec::to_json_value(bars);
    print(out);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quenlor live splits: %s\n", e.what());
    return 1;
  }
}

}  // namespace live_cli_detail

using namespace live_cli_detail;

// The arguments start at the command word, without a program name, which is why options are read
// from index 2 for "swing resolve" and from 1 for "splits". The sizes are tested before the
// indexing, so an empty list ends in the usage text.
int run_live_cli(const std::vector<std::string>& args) {
  try {
    if (args.size() >= 2 && args[0] == "swing" && args[1] == "resolve") return swing_resolve(args);
    if (!args.empty() && args[0] == "splits") return splits(args);
    // An empty text marks an unknown or missing command: the usage is printed with no error line
    // before it.
    throw Usage{};
  } catch (const Usage& usage) {
    if (!usage.text.empty()) std::fprintf(stderr, "quenlor live: %s\n", usage.text.c_str());
    std::fputs("usage: quenlor live swing resolve --tickers A[,B...] [--provider tws|futu] --at TIME [--margin S] "
               "[--period SECONDS]\n"
               "       quenlor live splits --tickers A[,B...] [--provider tws|futu] --from TIME --to TIME "
               "[--restore BARS.json --point DATE --bar-size S --zone Z]\n",
               stderr);
    return 2;
  }
}

}  // namespace quenlor::app
