// zir live paper FILE | -e TEXT --data DIR --tickers A,B [--bar-size SIZE] [--from DATE] [--to DATE]
//   [--capital N] [--currency CUR] [--qty N] [--max-loss N] [--max-daily-loss-pct P] [--baseline FILE]
//   [--warmup N] [--run-id ID]
// A script traded on paper over the local CSV bars through the live path
// (zir/liverun/paper_replay.h): one JSON line per fill, frontier and order as
// they happen, then the report. Defaults: capital 100000 in USD, 100 units
// an entry, a maximum loss of a fifth of the capital, no daily loss rule, no
// baseline, no warm-up, run "paper-run".
// Exit codes: 0 done (a halted run too), 1 bad input ("zir live paper: ..."),
// 2 usage.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bar_size_text.h"
#include "common/codec/record.h"
#include "data_source_args.h"
#include "date_window.h"
#include "error_line.h"
#include "live_commands.h"
#include "script_file.h"
#include "zir/error/interpreter_error.h"
#include "zir/liverun/paper_replay.h"
#include "zir/parser/parser.h"

namespace zir_tool {
namespace {

constexpr const char* kPaperUsage =
    "usage: zir live paper FILE | -e TEXT --data DIR --tickers A,B [--bar-size SIZE] [--from DATE] [--to DATE]\n"
    "         [--capital N] [--currency CUR] [--qty N] [--max-loss N] [--max-daily-loss-pct P]\n"
    "         [--baseline FILE] [--warmup N] [--run-id ID]\n";

// Returns the exit code so that a caller can report and leave in one statement. The message is
// passed as an argument and not as the format, so a percent sign in user text is harmless.
int paper_usage(const std::string& message) {
  std::fprintf(stderr, "zir live paper: %s\n%s", message.c_str(), kPaperUsage);
  return 2;
}

// For input that is well formed as a command line but cannot be used, such as an unreadable file;
// the usage text is left out here.
int paper_failure(const std::string& message) {
  print_error_line("live paper", message);
  return 1;
}

// The whole text must be a number: "1e3" gives 1000, while "12x" stops at the x and is refused, as
// are an empty text and a leading space or plus sign. from_chars also accepts "inf" and "nan",
// hence the isfinite test.
std::optional<double> number_of(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Reading into an unsigned type refuses "-1", "2.5" stops at the point and is refused, and a value
// too large for size_t comes back as an error instead of wrapping. Zero is accepted.
std::optional<std::size_t> count_of(const std::string& text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Checks the shape only: "usd" fails, but "ZZZ" passes although it may name no currency.
bool is_currency_code(std::string_view code) {
  return code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// Receives the replay's events while it runs and prints them in the order the calls arrive. The
// command also calls line directly for the final report, so events and report share one format.
class JsonLinesObserver final : public zir::PaperReplayObserver {
 public:
  void on_fill(const zir::PaperReplayFill& fill) override { line(fill); }
  void on_frontier(const zir::PaperReplayFrontier& frontier) override { line(frontier); }
  void on_order(const zir::PaperReplayOrder& order) override { line(order); }

  template <class T>
  void line(const T& record) {
    // The record is encoded in full before anything is written, so an encoding error leaves no
    // half line. The flush lets a program reading through a pipe see each event at once.
    std::string text = quenlor::codec::to_json_text(record);
    text += '\n';
    std::cout << text << std::flush;
  }
};

}  // namespace

// Works in stages: collect option texts, check them into settings, read and parse the script and
// baseline, then run the replay. No file is opened until the option values have passed their
// checks.
int run_live_paper_command(const std::vector<std::string>& args) {
  // Kept as raw optional texts until the scan ends, so options may come in any order and an absent
  // one leaves the default in settings alone.
  std::optional<std::string> file, text, data_dir, tickers_text, from, to, capital_text, currency, qty_text,
      max_loss_text, daily_text, baseline_file, warmup_text, run_id;
  std::string bar_size_text = "1_day";
  std::set<std::string> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Points at the slot the option fills. It is also null for --bar-size, whose text is a plain
    // string with a default, so the test below names that option separately.
    std::optional<std::string>* option = arg == "-e"                     ? &text
                                         : arg == "--data"               ? &data_dir
                                         : arg == "--tickers"            ? &tickers_text
                                         : arg == "--from"               ? &from
                                         : arg == "--to"                 ? &to
                                         : arg == "--capital"            ? &capital_text
                                         : arg == "--currency"           ? &currency
                                         : arg == "--qty"                ? &qty_text
                                         : arg == "--max-loss"           ? &max_loss_text
                                         : arg == "--max-daily-loss-pct" ? &daily_text
                                         : arg == "--baseline"           ? &baseline_file
                                         : arg == "--warmup"             ? &warmup_text
                                         : arg == "--run-id"             ? &run_id
                                                                         : nullptr;
    if (option != nullptr || arg == "--bar-size") {
      // Given twice, the last value would silently win over the first.
      if (!given.insert(arg).second) return paper_usage("option " + arg + " given twice");
      if (i + 1 >= args.size()) return paper_usage(arg + " needs a value");
      // The next argument is taken as the value whatever it looks like: "--from --to" makes "--to"
      // the start date, which then fails as a date.
      const std::string& value = args[++i];
      if (option != nullptr) {
        *option = value;
      } else {
        bar_size_text = value;
      }
    } else if (!file && !arg.empty() && arg[0] != '-') {
      // Only the first bare argument lands here; a second one is refused. A script whose name
      // starts with a dash has to be given as a path such as "./-name".
      file = arg;
    } else {
      return paper_usage("unexpected argument '" + arg + "'");
    }
  }
  // Equal means both were given or neither was, and both cases are refused.
  if (file.has_value() == text.has_value()) return paper_usage("give either FILE or -e TEXT");
  if (!data_dir) return paper_usage("missing --data DIR");
  if (!tickers_text) return paper_usage("missing --tickers A,B");

  zir::PaperReplaySettings settings;
  {
    // With "A,B" the passes start at 0 and 2, and the next start, 4, exceeds the length 3 and ends
    // the loop. The test is <= so that "A," gets a last pass at 2, where the empty name is
    // refused; an empty list fails the same way.
    std::size_t from_at = 0;
    while (from_at <= tickers_text->size()) {
      const std::size_t comma = std::min(tickers_text->find(',', from_at), tickers_text->size());
      const std::string name = tickers_text->substr(from_at, comma - from_at);
      if (name.empty()) return paper_usage("--tickers takes names separated by commas, none empty");
      zir::Ticker ticker = zir::Ticker::symbol(name);
      // A ticker listed twice would be traded twice over the same bars,
      // with two display positions and every update given twice.
      if (std::find(settings.tickers.begin(), settings.tickers.end(), ticker) != settings.tickers.end()) {
        return paper_usage("--tickers lists " + name + " more than once");
      }
      settings.tickers.push_back(std::move(ticker));
      from_at = comma + 1;
    }
  }
  if (capital_text) {
    const std::optional<double> capital = number_of(*capital_text);
    if (!capital || *capital <= 0) return paper_usage("--capital takes a positive number");
    settings.capital = *capital;
  }
  // Has to follow the capital, since the default derives from it: a capital of 50000 gives 10000.
  // The limit below also uses the capital now in force, so --max-loss 60000 would then be refused.
  settings.max_loss = 0.2 * settings.capital;
  if (max_loss_text) {
    const std::optional<double> max_loss = number_of(*max_loss_text);
    if (!max_loss || *max_loss <= 0 || *max_loss > settings.capital) {
      return paper_usage("--max-loss takes a number above 0 and at most the capital");
    }
    settings.max_loss = *max_loss;
  }
  if (daily_text) {
    const std::optional<double> pct = number_of(*daily_text);
    // Zero is accepted here, unlike for the other amounts.
    if (!pct || *pct < 0) return paper_usage("--max-daily-loss-pct takes a number of at least 0");
    settings.max_daily_loss_pct = *pct;
  }
  if (qty_text) {
    const std::optional<double> qty = number_of(*qty_text);
    // The value is judged and not its spelling: "100.0" and "1e2" pass, 0.5 does not.
    if (!qty || *qty <= 0 || std::trunc(*qty) != *qty) return paper_usage("--qty takes a whole number above 0");
    settings.qty = *qty;
  }
  if (currency) {
    if (!is_currency_code(*currency)) return paper_usage("--currency takes a code of three capital letters");
    settings.currency = *currency;
  }
  if (warmup_text) {
    const std::optional<std::size_t> warmup = count_of(*warmup_text);
    if (!warmup) return paper_usage("--warmup takes a whole number of bars");
    settings.warmup = *warmup;
  }
  if (run_id) {
    // Paper order ids start with "paper:", the run id and another ':', as live paper-book builds
    // them, so a colon inside the run id would blur where it ends.
    if (run_id->empty() || run_id->find(':') != std::string::npos) {
      return paper_usage("--run-id takes a text without ':'");
    }
    settings.run_id = *run_id;
  }

  const std::optional<zir::BarSize> bar_size = parse_bar_size_text(bar_size_text);
  if (!bar_size) {
    return paper_failure("unknown bar size '" + bar_size_text + "' (accepted: " + std::string(kBarSizeForms) + ")");
  }
  settings.bar_size = *bar_size;
  // Starts with the full range, and each given date replaces one end, so a window may stay open on
  // either side.
  DateWindow window = whole_history();
  if (from) {
    const std::optional<zir::UtcDateTime> start = parse_window_start(*from);
    if (!start) return paper_failure("invalid --from date '" + *from + "'");
    window.start = *start;
  }
  if (to) {
    const std::optional<zir::UtcDateTime> end = parse_window_end(*to);
    if (!end) return paper_failure("invalid --to date '" + *to + "'");
    window.end = *end;
  }
  // Equal ends pass; only a reversed window is refused.
  if (window.start > window.end) return paper_failure("empty date window: --from is after --to");
  settings.start = window.start;
  settings.end = window.end;

  if (file) {
    FileText content = read_script_file(*file);
    if (!content.bytes) return paper_failure("cannot read " + *file + ": " + content.error);
    settings.script = std::move(*content.bytes);
  } else {
    settings.script = *text;
  }
  // A script that does not parse fails before any bar is read.
  const zir::ParseResult parsed = zir::parse_statements(settings.script);
  if (!parsed) {
    return paper_failure(zir::to_parser_error(*parsed.failure, settings.script, "Failed to parse script: ", file).text());
  }
  if (baseline_file) {
    FileText content = read_regular_file(*baseline_file, kDefaultMaxScriptBytes);
    if (!content.bytes) return paper_failure("cannot read " + *baseline_file + ": " + content.error);
    try {
      // Decoding errors are caught here so that the message can name the baseline file, which the
      // handlers further down could not do.
      settings.baseline = quenlor::codec::read_json_text<zir::StrategyBaseline>(*content.bytes);
    } catch (const quenlor::codec::CodecError& error) {
      return paper_failure("baseline " + *baseline_file + ": " + error.what());
    }
  }

  try {
    const std::shared_ptr<zir::DataProvider> provider = make_tool_provider(DataSourceArgs{"csv", data_dir, {}});
    JsonLinesObserver observer;
    const zir::PaperReplayReport report = zir::run_paper_replay(settings, *provider, observer);
    // Printed last, and only if the replay returns. When it throws, the event lines already
    // written stay on standard output without a report after them.
    observer.line(report);
  } catch (const zir::InterpreterError& error) {
    const auto* runtime = error.get_if<zir::InterpreterError::Runtime>();
    return paper_failure(runtime != nullptr ? runtime->message : error.text());
  } catch (const std::bad_alloc&) {
    // bad_alloc is itself a std::exception, so this handler must come before the general one, or
    // running out of memory would be reported as bad input.
    throw;
  } catch (const std::exception& error) {
    return paper_failure(error.what());
  }
  return 0;
}

}  // namespace zir_tool
