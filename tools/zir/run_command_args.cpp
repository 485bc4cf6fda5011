/*
 * Turns the words after a run command into a ready RunCommandArgs. One pass collects the options'
 * text; the checks follow in a set order, with usage problems ahead of the failures that give exit
 * code 1. A step that fails prints its message through usage_error or failure and passes the
 * returned code back as the variant's int, so the caller has nothing left to print. The script is
 * read and the provider made only after the other arguments have passed.
 */
#include "run_command_args.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <variant>

#include "bar_size_text.h"
#include "data_source_args.h"
#include "date_window.h"
#include "error_line.h"
#include "script_file.h"

namespace zir_tool {
namespace {

int usage_error(const RunCommandSpec& spec, const std::string& message) {
  std::fprintf(stderr, "zir %s: %s\n", spec.name, message.c_str());
  std::fprintf(stderr, "usage: %s\n", spec.usage);
  return 2;
}

int failure(const RunCommandSpec& spec, const std::string& message) {
  print_error_line(spec.name, message);
  return 1;
}

// "A,B,C" as names, or the problem: an empty name, or one listed twice (a
// ticker listed twice would be run twice, and a backtest would trade it
// twice over the same bars).
std::variant<std::vector<std::string>, std::string> name_list(std::string_view text) {
  std::vector<std::string> names;
  std::size_t from = 0;
  // The test is <= so that the empty piece after a trailing comma is still seen: for "A," (size 2)
  // from becomes 2, the piece is empty and the list is refused. "A,B" (size 3) ends with from at
  // 4. An empty text fails in the first round.
  while (from <= text.size()) {
    const std::size_t comma = std::min(text.find(',', from), text.size());
    const std::string_view name = text.substr(from, comma - from);
    if (name.empty()) return std::string("--tickers takes names separated by commas, none empty");
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      return "--tickers lists " + std::string(name) + " more than once";
    }
    names.emplace_back(name);
    from = comma + 1;
  }
  return names;
}

}  // namespace

std::variant<RunCommandArgs, int> parse_run_command(const RunCommandSpec& spec, const std::vector<std::string>& args) {
  std::optional<std::string> file, data_dir, tickers_text, from, to, source_name, workers_text, endpoint;
  std::string bar_size_text = "1_day";
  RunCommandArgs parsed;
  // An option given twice is refused rather than the last one winning, which
  // would run over other tickers or dates than the caller may have meant.
  std::set<std::string> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Values are stepped over below, so only words in option position are counted; a value that
    // equals an option's name is no repeat.
    if (arg.starts_with("--") && !given.insert(arg).second) return usage_error(spec, "option " + arg + " given twice");
    // --max-workers is known only if the spec accepts it; otherwise the pointer stays null and the
    // word ends as an unexpected argument. --bar-size is handled apart because its target is a
    // plain string with a default.
    std::optional<std::string>* option = arg == "--data"      ? &data_dir
                                         : arg == "--tickers" ? &tickers_text
                                         : arg == "--from"    ? &from
                                         : arg == "--to"      ? &to
                                         : arg == "--source"  ? &source_name
                                         : arg == "--endpoint" ? &endpoint
                                         : arg == "--max-workers" && spec.accepts_max_workers ? &workers_text
                                                              : nullptr;
    if (option != nullptr || arg == "--bar-size") {
      if (i + 1 >= args.size()) return usage_error(spec, arg + " needs a value");
      const std::string& value = args[++i];
      if (option != nullptr) {
        *option = value;
      } else {
        bar_size_text = value;
      }
    } else if (arg == "--trades" && spec.accepts_trades) {
      parsed.trades = true;
    } else if (!file && !arg.empty() && arg[0] != '-') {
      // Only the first plain word becomes FILE; a second one, an empty word or an unknown dash
      // word falls to the refusal below.
      file = arg;
    } else {
      return usage_error(spec, "unexpected argument '" + arg + "'");
    }
  }
  if (!file) return usage_error(spec, "missing FILE");
  DataSourceArgs data_source;
  if (source_name) data_source.source = *source_name;
  data_source.data_dir = data_dir;
  data_source.endpoint = endpoint;
  if (std::optional<std::string> usage = data_source_usage_error(data_source)) return usage_error(spec, *usage);
  if (!tickers_text) return usage_error(spec, "missing --tickers A,B,C");
  std::variant<std::vector<std::string>, std::string> listed = name_list(*tickers_text);
  if (const std::string* problem = std::get_if<std::string>(&listed)) return usage_error(spec, *problem);
  const std::vector<std::string>& names = std::get<std::vector<std::string>>(listed);
  if (workers_text) {
    const char* first = workers_text->data();
    const char* last = first + workers_text->size();
    const auto [end, error] = std::from_chars(first, last, parsed.max_workers);
    // The three tests catch different input: "abc" or a number too big for size_t sets error, "8x"
    // stops before last, and "0" parses but is no usable count.
    if (error != std::errc() || end != last || parsed.max_workers == 0) {
      return usage_error(spec, "--max-workers takes a whole number of at least 1");
    }
  }

  const std::optional<zir::BarSize> bar_size = parse_bar_size_text(bar_size_text);
  if (!bar_size) {
    return failure(spec, "unknown bar size '" + bar_size_text + "' (accepted: " + std::string(kBarSizeForms) + ")");
  }
  parsed.bar_size = *bar_size;
  // The window starts as the source's default, and --from and --to each replace one end, so giving
  // only one keeps the other end from here.
  DateWindow window = data_source.source == "csv" ? whole_history() : remote_history(std::chrono::system_clock::now());
  if (from) {
    const std::optional<zir::UtcDateTime> start = parse_window_start(*from);
    if (!start) return failure(spec, "invalid --from date '" + *from + "'");
    window.start = *start;
  }
  if (to) {
    const std::optional<zir::UtcDateTime> end = parse_window_end(*to);
    if (!end) return failure(spec, "invalid --to date '" + *to + "'");
    window.end = *end;
  }
  if (window.start > window.end) return failure(spec, "empty date window: --from is after --to");
  parsed.start = window.start;
  parsed.end = window.end;

  FileText content = read_script_file(*file);
  if (!content.bytes) return failure(spec, "cannot read " + *file + ": " + content.error);
  parsed.script = std::move(*content.bytes);
  // An exception from either call becomes exit code 1 with its own text; parsed is then dropped,
  // so no half-filled result reaches the caller.
  try {
    parsed.provider = make_tool_provider(data_source);
    for (const std::string& name : names) parsed.tickers.push_back(tool_ticker(data_source, name));
  } catch (const std::exception& error) {
    return failure(spec, error.what());
  }
  return parsed;
}

int print_run_error(const std::string& text) {
  // Written by length rather than through a format, so percent signs and zero bytes in the text
  // come out unchanged.
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  return 1;
}

}  // namespace zir_tool
