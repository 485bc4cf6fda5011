// zir live runs SUB [--runs-file F]: the live runs file, through the same
// store (and the same locks) the application uses; F defaults to
// ~/.quenlor/runtime/zir-live-runs.json.
//   list                         {"runs":[{"run_id","status","execution_mode","allow_live",
//                                 "updated_at","last_frontier","trades","audit","checkpoint"}]}
//                                 by run id: trades and audit are counts,
//                                 checkpoint whether the run has one
//   show RUN [--pretty]          the run's record (--pretty: as the file lays it out)
//   start RUN [--execution-mode paper|live|backtest] [--currency C] [--capital X]
//             [--bar-size S] [--account A] [--policy P] [--auction R]
//             [--honor-timing] [--same-day-moc]
//                                starts or resumes the run with the default
//                                settings changed by the options (live: Live
//                                with live orders allowed), no snapshot
//   complete RUN | interrupt RUN | allocate RUN CAPITAL
//                                the record after the change, or null when
//                                nothing changed; allocate refuses a smaller
//                                capital for a run that holds a checkpoint
// start, complete, interrupt and allocate claim the run while they change it
// (a run in use is refused); prune keeps the runs it cannot claim.
//   prune [--interrupted-older-than DAYS]
//                                {"kept":N,"dropped":[ids],"trimmed":[ids]}
// zir live crash-points: the names of the crash points (a JSON array).
// One compact JSON line on standard output. Exit codes: 0 done; 1 a store
// error ("zir live runs: " and the store's message, e.g. "no live run named
// RUN"); 2 usage (and crash-points in a build without them).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bar_size_text.h"
#include "common/codec/json_pretty_writer.h"
#include "common/codec/record.h"
#include "common/crash/crash_point.h"
#include "command_words.h"
#include "error_line.h"
#include "live_commands.h"
#include "zir/error/interpreter_error.h"
#include "zir/live_state/run_state_store.h"

namespace zir_tool {
namespace {

struct RunSummary {
  std::string run_id;
  zir::LiveRunStatus status = zir::LiveRunStatus::Starting;
  zir::ExecutionMode execution_mode = zir::ExecutionMode::PaperLive;
  bool allow_live = false;
  zir::UtcDateTime updated_at{};
  std::optional<std::string> last_frontier;
  std::uint64_t trades = 0;
  std::uint64_t audit = 0;
  bool checkpoint = false;

  QUENLOR_RECORD(RunSummary,
                 QUENLOR_FIELD(run_id, "run_id"),
                 QUENLOR_FIELD(status, "status"),
                 QUENLOR_FIELD(execution_mode, "execution_mode"),
                 QUENLOR_FIELD(allow_live, "allow_live"),
                 QUENLOR_FIELD(updated_at, "updated_at"),
                 QUENLOR_FIELD(last_frontier, "last_frontier").null_when_absent(),
                 QUENLOR_FIELD(trades, "trades"),
                 QUENLOR_FIELD(audit, "audit"),
                 QUENLOR_FIELD(checkpoint, "checkpoint"))
};

struct RunList {
  std::vector<RunSummary> runs;
  QUENLOR_RECORD(RunList, QUENLOR_FIELD(runs, "runs"))
};

struct PruneReport {
  std::uint64_t kept = 0;
  std::vector<std::string> dropped;
  std::vector<std::string> trimmed;
  QUENLOR_RECORD(PruneReport, QUENLOR_FIELD(kept, "kept"), QUENLOR_FIELD(dropped, "dropped"),
                 QUENLOR_FIELD(trimmed, "trimmed"))
};

constexpr std::string_view kUsage =
    "usage: zir live runs list | show RUN [--pretty] | complete RUN | interrupt RUN | allocate RUN CAPITAL\n"
    "       zir live runs start RUN [--execution-mode paper|live|backtest] [--currency C] [--capital X]\n"
    "                     [--bar-size S] [--account A] [--policy P] [--auction R] [--honor-timing] [--same-day-moc]\n"
    "       zir live runs prune [--interrupted-older-than DAYS]\n"
    "       (every form takes --runs-file F; default ~/.quenlor/runtime/zir-live-runs.json)\n";

int runs_usage(std::string_view problem = {}) {
  if (!problem.empty()) print_error_line("live runs", problem);
  std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
  return 2;
}

void print_runs_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

constexpr std::string_view kFlags[] = {"pretty", "honor-timing", "same-day-moc"};
constexpr std::string_view kValued[] = {"runs-file",   "execution-mode", "currency", "capital", "bar-size",
                                        "account",     "policy",         "auction",  "interrupted-older-than"};

using Words = CommandWords;

// A value in its JSON spelling ("NetToTarget", "native_moc").
template <class E>
std::optional<E> read_runs_spelling(const std::string& text) {
  std::string json;
  quenlor::codec::append_json_string(json, text);
  try {
    return quenlor::codec::read_json_text<E>(json);
  } catch (const quenlor::codec::CodecError&) {
    return std::nullopt;
  }
}

// A decimal number; "nan" and "inf" too, which the forms then refuse.
std::optional<double> read_number(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<zir::BarSize> read_bar_size(const std::string& text) {
  if (const auto parsed = parse_bar_size_text(text)) return parsed;
  return read_runs_spelling<zir::BarSize>(text);
}

// Applies the start options to the default settings; a problem text for a
// value that does not read.
std::optional<std::string> apply_start_options(const Words& words, zir::LiveExecutionConfig& config) {
  const auto& o = words.options;
  if (const auto it = o.find("execution-mode"); it != o.end()) {
    if (it->second == "paper") {
      config.execution_mode = zir::ExecutionMode::PaperLive;
    } else if (it->second == "live") {
      config.execution_mode = zir::ExecutionMode::Live;
      config.allow_live = true;
    } else if (it->second == "backtest") {
      config.execution_mode = zir::ExecutionMode::Backtest;
    } else {
      return "--execution-mode takes paper, live or backtest, not " + it->second;
    }
  }
  if (const auto it = o.find("currency"); it != o.end()) config.capital_currency = it->second;
  if (const auto it = o.find("account"); it != o.end()) config.account = it->second;
  if (const auto it = o.find("capital"); it != o.end()) {
    const auto capital = read_number(it->second);
    if (!capital) return "--capital takes a number, not " + it->second;
    // A run sizes its positions from its capital: none, a debt or no number
    // at all would size every order to nothing or to garbage.
    if (!std::isfinite(*capital) || *capital <= 0) return "--capital takes a positive amount, not " + it->second;
    config.allocated_capital = *capital;
  }
  if (const auto it = o.find("bar-size"); it != o.end()) {
    const auto size = read_bar_size(it->second);
    if (!size) return "--bar-size takes " + std::string(kBarSizeForms) + " or a bar size name, not " + it->second;
    config.bar_size = *size;
  }
  if (const auto it = o.find("policy"); it != o.end()) {
    const auto policy = read_runs_spelling<zir::ReconciliationPolicy>(it->second);
    if (!policy) return "--policy takes AdoptAndManage, NetToTarget or IgnoreAndIsolate, not " + it->second;
    config.reconciliation_policy = *policy;
  }
  if (const auto it = o.find("auction"); it != o.end()) {
    const auto realization = read_runs_spelling<zir::AuctionRealization>(it->second);
    if (!realization) {
      return "--auction takes native_moc, hk_auction, timed_market_near_close or disabled, not " + it->second;
    }
    config.auction_realization = *realization;
  }
  config.honor_script_trade_timing = o.contains("honor-timing");
  config.allow_estimated_same_day_moc = o.contains("same-day-moc");
  return std::nullopt;
}

void print_record(const std::optional<zir::LiveRunState>& run) {
  print_runs_line(run ? quenlor::codec::to_json_text(*run) : std::string("null"));
}

// Which options each form accepts besides --runs-file, and how many
// positional words it takes after its name.
struct Form {
  std::string_view name;
  std::size_t words;
  std::vector<std::string_view> options;
};

const Form kForms[] = {
    {"list", 0, {}},
    {"show", 1, {"pretty"}},
    {"start", 1, {"execution-mode", "currency", "capital", "bar-size", "account", "policy", "auction", "honor-timing",
                  "same-day-moc"}},
    {"complete", 1, {}},
    {"interrupt", 1, {}},
    {"allocate", 2, {}},
    {"prune", 0, {"interrupted-older-than"}},
};

int run_form(const Form& form, const Words& words, const zir::LiveRunStateStore& store) {
  const std::vector<std::string>& w = words.positional;
  if (form.name == "list") {
    RunList list;
    for (const auto& [id, run] : store.read_all()) {
      list.runs.push_back(RunSummary{id, run.status, run.execution_mode, run.allow_live, run.updated_at,
                                     run.last_frontier, run.trades.size(), run.audit.size(),
                                     run.execution_runtime.has_value()});
    }
    print_runs_line(quenlor::codec::to_json_text(list));
    return 0;
  }
  if (form.name == "show") {
    const auto run = store.read_run(w[1]);
    if (!run) {
      print_error_line("live runs", "no live run named " + w[1]);
      return 1;
    }
    if (words.options.contains("pretty")) {
      std::string text;
      quenlor::codec::write_json_text_pretty(text, *run);
      print_runs_line(text);
    } else {
      print_runs_line(quenlor::codec::to_json_text(*run));
    }
    return 0;
  }
  if (form.name == "start") {
    zir::LiveExecutionConfig config = zir::LiveExecutionConfig::defaults();
    config.run_id = w[1];
    if (const auto problem = apply_start_options(words, config)) return runs_usage(*problem);
    // A run another process is driving keeps its record: that process's
    // next write would store its copy over this change, or this change
    // would drop the write-ahead records it keeps. So every form that
    // changes a run claims it first and refuses a run in use.
    const zir::LiveRunClaim claim = zir::LiveRunClaim::take(store.path(), config.run_id);
    print_record(store.record_start_or_resume(config, std::nullopt));
    return 0;
  }
  if (form.name == "complete") {
    const zir::LiveRunClaim claim = zir::LiveRunClaim::take(store.path(), w[1]);
    print_record(store.record_completed(w[1]));
    return 0;
  }
  if (form.name == "interrupt") {
    const zir::LiveRunClaim claim = zir::LiveRunClaim::take(store.path(), w[1]);
    print_record(store.record_interrupted(w[1]));
    return 0;
  }
  if (form.name == "allocate") {
    const auto capital = read_number(w[2]);
    if (!capital) return runs_usage("CAPITAL must be a number, not " + w[2]);
    if (!std::isfinite(*capital) || *capital <= 0) return runs_usage("CAPITAL must be a positive amount, not " + w[2]);
    const zir::LiveRunClaim claim = zir::LiveRunClaim::take(store.path(), w[1]);
    // A smaller capital cuts the positions the run holds in proportion;
    // stored here alone it would leave them as they are, and a later
    // zir live allocate would find the capital already changed and cut
    // nothing.
    if (const auto run = store.read_run(w[1]); run && run->execution_runtime && *capital < run->allocated_capital) {
      print_error_line("live runs", "live run " + w[1] + " holds an execution checkpoint; zir live allocate " + w[1] +
                                        " " + w[2] + " cuts its positions to the smaller capital");
      return 1;
    }
    print_record(store.record_allocation_change(w[1], *capital));
    return 0;
  }
  zir::PruneOptions options;
  if (const auto it = words.options.find("interrupted-older-than"); it != words.options.end()) {
    const auto days = read_number(it->second);
    if (!days || !std::isfinite(*days) || *days < 0 || *days > 1e6) {
      return runs_usage("--interrupted-older-than takes a number of days, not " + it->second);
    }
    const auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(*days * 86400));
    options.interrupted_before =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()) - age;
  }
  // A run another process is acting on is not dropped under it: the prune
  // claims each run it drops until the file is written, and keeps those it
  // cannot claim.
  std::vector<zir::LiveRunClaim> claims;
  options.keep = [&](const std::string& run_id) {
    std::optional<zir::LiveRunClaim> claim = zir::LiveRunClaim::try_take(store.path(), run_id);
    if (!claim) return true;
    claims.push_back(std::move(*claim));
    return false;
  };
  const auto result = store.prune(options);
  print_runs_line(quenlor::codec::to_json_text(PruneReport{result.kept, result.plan.dropped, result.plan.trimmed}));
  return 0;
}

}  // namespace

int run_live_runs_command(const std::vector<std::string>& args) {
  std::string problem;
  const std::optional<Words> words = read_command_words(args, kFlags, kValued, problem);
  if (!words) return runs_usage(problem);
  if (words->positional.empty()) return runs_usage();
  const Form* form = nullptr;
  for (const Form& f : kForms) {
    if (f.name == words->positional[0]) form = &f;
  }
  if (form == nullptr) return runs_usage("unknown form " + words->positional[0]);
  if (words->positional.size() != form->words + 1) return runs_usage();
  for (const auto& [name, value] : words->options) {
    bool allowed = name == "runs-file";
    for (const std::string_view o : form->options) allowed = allowed || name == o;
    if (!allowed) return runs_usage("option --" + name + " does not go with " + std::string(form->name));
  }
  const auto file = words->options.find("runs-file");
  const zir::LiveRunStateStore store(file != words->options.end() ? std::filesystem::path(file->second)
                                                                   : zir::LiveRunStateStore::default_path());
  try {
    return run_form(*form, *words, store);
  } catch (const zir::InterpreterError& error) {
    const auto* runtime = error.get_if<zir::InterpreterError::Runtime>();
    print_error_line("live runs", runtime != nullptr ? runtime->message : error.text());
    return 1;
  }
}

int run_live_crash_points_command(const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fputs("usage: zir live crash-points\n", stderr);
    return 2;
  }
  if (!quenlor::crash::compiled_in()) {
    print_error_line("live crash-points", "crash points are not compiled into this build");
    return 2;
  }
  std::vector<std::string> names(quenlor::crash::kCrashPointNames.begin(), quenlor::crash::kCrashPointNames.end());
  print_runs_line(quenlor::codec::to_json_text(names));
  return 0;
}

}  // namespace zir_tool
