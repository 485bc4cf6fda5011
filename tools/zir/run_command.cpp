// zir run FILE | -e TEXT [--source csv|vesko|yahoo|tws|futu] [--data DIR] [--endpoint HOST:PUB:CMD] --ticker SYM
//         [--bar-size SIZE] [--from DATE] [--to DATE]
// Runs a script over a ticker's bars, which the evaluation context fetches
// from the chosen source (data_source_args.h; by default the local CSV files
// DIR/<bar-size dir>/SYM.csv), and prints, as one JSON object, the global variables (by name),
// the plots (in plot order, with their shapes and labels), the parameters
// it declared (declarations, values, keys marked for optimisation), its
// exploration columns (in declaration order), the options (by name) and the
// trade signals the script assigned (Buy, Sell, Short, Cover, per bar). Daily bars and the
// whole file unless told otherwise (bar_size_text.h and date_window.h give
// the accepted forms).
//
// Exit codes: 0 success; 1 a bad bar size or date, data that cannot be
// loaded (missing file, a symbol that would leave DIR, a bad record) or a
// failing script, each with one message on stderr (a script's error is the
// located, multi-line report); 2 a usage error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bar_size_text.h"
#include "commands.h"
#include "data_source_args.h"
#include "date_window.h"
#include "error_line.h"
#include "script_file.h"
#include "zir/context/zir_context.h"
#include "zir/interpreter/outcome_json.h"
#include "zir/interpreter/outcome_json_stream.h"
#include "zir/interpreter/run_script.h"

namespace zir_tool {
namespace {

int run_usage_error(const std::string& message) {
  std::fprintf(stderr, "zir run: %s\n", message.c_str());
  std::fputs(
      "usage: zir run FILE [--source csv|vesko|yahoo|tws|futu] [--data DIR] [--endpoint HOST:PUB:CMD] --ticker SYM [--bar-size SIZE] [--from DATE] [--to DATE]\n"
      "       zir run -e TEXT [--source csv|vesko|yahoo|tws|futu] [--data DIR] [--endpoint HOST:PUB:CMD] --ticker SYM [--bar-size SIZE] [--from DATE] [--to DATE]\n"
      "       (--data DIR: the CSV folder, required for csv; the cache folder for vesko and tws)\n",
      stderr);
  return 2;
}

constexpr std::string_view kDateForms = "accepted: YYYY-MM-DD or an RFC 3339 time, years 1678 to 2261";

int failure(const std::string& message) {
  print_error_line("run", message);
  return 1;
}

}  // namespace

int run_run_command(const std::vector<std::string>& args) {
  std::optional<std::string> file, text, data_dir, ticker, from, to, source_name, endpoint;
  std::string bar_size_text = "1_day";
  // An option given twice is refused rather than the last one winning, which
  // would run another ticker, text or window than the caller may have meant.
  std::set<std::string> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if ((arg == "-e" || arg.starts_with("--")) && !given.insert(arg).second) {
      return run_usage_error("option " + arg + " given twice");
    }
    std::optional<std::string>* option = arg == "-e"         ? &text
                                         : arg == "--data"   ? &data_dir
                                         : arg == "--ticker" ? &ticker
                                         : arg == "--from"   ? &from
                                         : arg == "--to"     ? &to
                                         : arg == "--source" ? &source_name
                                         : arg == "--endpoint" ? &endpoint
                                                             : nullptr;
    if (option != nullptr || arg == "--bar-size") {
      if (i + 1 >= args.size()) return run_usage_error(arg + " needs a value");
      const std::string& value = args[++i];
      if (option != nullptr) {
        *option = value;
      } else {
        bar_size_text = value;
      }
    } else if (!file && !arg.empty() && arg[0] != '-') {
      file = arg;
    } else {
      return run_usage_error("unexpected argument '" + arg + "'");
    }
  }
  if (file.has_value() == text.has_value()) return run_usage_error("give either FILE or -e TEXT");
  DataSourceArgs data_source;
  if (source_name) data_source.source = *source_name;
  data_source.data_dir = data_dir;
  data_source.endpoint = endpoint;
  if (std::optional<std::string> usage = data_source_usage_error(data_source)) return run_usage_error(*usage);
  if (!ticker) return run_usage_error("missing --ticker SYM");

  const std::optional<zir::BarSize> bar_size = parse_bar_size_text(bar_size_text);
  if (!bar_size) {
    return failure("unknown bar size '" + bar_size_text + "' (accepted: " + std::string(kBarSizeForms) + ")");
  }
  DateWindow window = whole_history();
  if (data_source.source != "csv") {
    // A service is asked for what it can hold: from 1970 up to now.
    window = remote_history(std::chrono::system_clock::now());
  }
  if (from) {
    const std::optional<zir::UtcDateTime> start = parse_window_start(*from);
    if (!start) return failure("invalid --from date '" + *from + "' (" + std::string(kDateForms) + ")");
    window.start = *start;
  }
  if (to) {
    const std::optional<zir::UtcDateTime> end = parse_window_end(*to);
    if (!end) return failure("invalid --to date '" + *to + "' (" + std::string(kDateForms) + ")");
    window.end = *end;
  }
  if (window.start > window.end) {
    return failure("empty date window: --from " + zir::format_rfc3339_utc(window.start) + " is after --to " +
                   zir::format_rfc3339_utc(window.end));
  }

  std::string source;
  if (file) {
    FileText content = read_script_file(*file);
    if (!content.bytes) return failure("cannot read " + *file + ": " + content.error);
    source = std::move(*content.bytes);
  } else {
    source = *text;
  }

  std::shared_ptr<zir::DataProvider> provider;
  std::optional<zir::Ticker> resolved;
  try {
    provider = make_tool_provider(data_source);
    resolved = tool_ticker(data_source, *ticker);
  } catch (const std::exception& error) {
    return failure(error.what());
  }

  // The script is parsed before any bar is read: a script that does not parse
  // fails as such whatever the data.
  const zir::Ticker instrument = std::move(*resolved);
  const zir::DataLoader load_bars = [&](zir::ZirContext& context) {
    context.data().set_current_ticker(instrument, window.start, window.end, *bar_size);
  };
  zir::ScriptOutcome outcome =
      zir::run_script(zir::ScriptSource{std::move(source), file}, zir::ZirContext(std::move(provider)), load_bars);
  switch (outcome.stage) {
    case zir::ScriptOutcome::Stage::Data: return failure(outcome.data_error);
    case zir::ScriptOutcome::Stage::Parse:
    case zir::ScriptOutcome::Stage::Run:
      std::fwrite(outcome.error->text().data(), 1, outcome.error->text().size(), stderr);
      return 1;
    case zir::ScriptOutcome::Stage::Done: break;
  }

  // Printed as it is written: the text of a long run is never held whole.
  zir::stream_run_json(outcome.context,
                       [](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace zir_tool
