#include "zir/runs/optimize_run.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "common/borrowed.h"
#include "common/codec/event_sink.h"
#include "common/codec/json_text_writer.h"
#include "common/parallel/parallel.h"
#include "zir/backtest/backtester.h"
#include "zir/context/bar_batch_memo.h"
#include "zir/interpreter/shared_statements.h"
#include "zir/market/ticker_data.h"
#include "zir/records/records_json.h"
#include "zir/runs/analysis_run.h"
#include "zir/runs/bounded_items.h"
#include "zir/runs/combination_lanes.h"
#include "zir/runs/optimize_grid.h"
#include "zir/runs/portfolio_backtest.h"
#include "zir/runs/run_errors.h"
#include "zir/runs/run_items_support.h"
#include "zir/runs/shared_reads_provider.h"
#include "zir/runs/signal_evaluation.h"
#include "zir/runs/ticker_items.h"

namespace zir {
namespace {

using ResultsOutcome = Outcome<std::vector<OptimizeResult>>;

// The combinations a worker takes at once (see run_optimize), when each
// worker would still take at least kGroupsPerWorker groups.
constexpr std::size_t kSideBySide = 4;
constexpr std::size_t kGroupsPerWorker = 4;
// The combinations at the end that each worker takes one at a time.
constexpr std::size_t kEndingAlone = 2;

// The earliest failed combination's error. Once one has failed, only the
// combinations before it still start (see run_optimize): every one of them
// runs, and the error reported is the one a single worker going through
// them in order would meet first.
struct EarliestFailure {
  std::mutex mutex;  // error, and index's changes
  // Read by the workers without the lock.
  std::atomic<std::size_t> index{std::numeric_limits<std::size_t>::max()};
  std::string error;

  void note(std::size_t at, std::string text) {
    const std::lock_guard<std::mutex> lock(mutex);
    if (at < index.load(std::memory_order_relaxed)) {
      index.store(at, std::memory_order_relaxed);
      error = std::move(text);
    }
  }
};

// Work done for the combinations before they start. A failure is left to
// them: they meet it again and report it as a combination's error.
template <class Work>
void ahead_of_combinations(Work&& work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
  }
}

}  // namespace

Outcome<std::vector<OptimizeResult>> run_optimize(ZirInterpreter& interpreter, const ItemRunSettings& settings,
                                                  CombinationRuns runs) {
  ZirContext& context = interpreter.context();
  interpreter.set_source(settings.source);
  if (auto refused = refuse_zero_workers(interpreter, settings.max_workers)) {
    return ResultsOutcome::failure(std::move(*refused));
  }
  if (settings.tickers.empty()) {
    return ResultsOutcome::failure(interpreter.convert_error(
        InterpreterError::invalid_args("run_optimize", "Empty ticker list"), Location{}));
  }
  const OptionMap options = context.options_snapshot();
  // The workers start while the analysis below runs. With one worker the
  // combinations run on this thread instead: its caches hold the bars the
  // analysis read, and no combination waits for a hand-off to another
  // thread. With more, this thread waits for them (taking combinations
  // beside them as well measured no faster).
  std::optional<BlockingItemCrew> crew;
  if (settings.max_workers > 1) crew.emplace(settings.max_workers);
  const bool shared = runs == CombinationRuns::Shared;
  // The script as the analysis parsed and bound it, for the combinations
  // that share it.
  std::optional<PreparedScript> analysed;

  // Every combination reads the same bars: read once, shared read-only. The
  // analysis reads through the same reader, so that the combinations find
  // the first ticker's bars read instead of waiting while the first of them
  // reads them again; the caller's interpreter gets its own reader back.
  const std::shared_ptr<DataProvider> own_provider = context.data().data_provider();
  const std::shared_ptr<DataProvider> provider =
      own_provider ? std::make_shared<SharedReadsProvider>(own_provider) : nullptr;
  {
    struct OwnProviderBack {
      DataSide& data;
      const std::shared_ptr<DataProvider>& own;
      ~OwnProviderBack() { data.set_data_provider(own); }
    } back{context.data(), own_provider};
    if (provider) context.data().set_data_provider(provider);
    // This thread would only wait for the read: it reads the bars itself.
    // With one worker the whole run keeps to one core: the pool woken for
    // the analysis (a large file's rows read in pieces) would spin beside
    // the worker for a while after, and slow it more than it saves.
    std::optional<quenlor::parallel::SerialScope> one_core;
    if (settings.max_workers == 1) one_core.emplace();
    if (std::optional<ZirError> error =
            run_analysis(interpreter, AnalysisSettings{.source = settings.source,
                                                       .ticker = settings.tickers.front(),
                                                       .bar_size = settings.bar_size,
                                                       .start = settings.start,
                                                       .end = settings.end,
                                                       .read_on_calling_thread = true,
                                                       .read_helpers = crew ? &crew->loop_helpers() : nullptr,
                                                       .keep_script = shared ? &analysed : nullptr})) {
      return ResultsOutcome::failure(std::move(*error));
    }
  }

  std::optional<OptimizeGrid> grid;
  try {
    grid.emplace(context.parameters().registry(), context.limits().max_optimize_combinations);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return ResultsOutcome::failure(unlocated_error(interpreter, std::current_exception()));
  }

  const Device device = context.device();
  // The caller's limits hold for every combination, as for its own analysis.
  const EvaluationLimits limits = context.limits();
  const FunctionRegistry* functions = &interpreter.functions();
  // The combinations read the shared reads through a lending provider: the
  // series they are handed, and the arrays they copy from them, count
  // nothing (every combination ends before it does, and before the stores
  // below, which may keep those arrays).
  const std::shared_ptr<DataProvider> lending =
      shared && provider ? std::make_shared<SharedReadsProvider>(provider, true) : provider;
  // The script is parsed once for every combination: the analysis parsed
  // and bound it already.
  const std::shared_ptr<const SignalScript> prepared =
      shared ? signal_script_of(settings.source, std::move(*analysed)) : nullptr;
  // So are the opportunity legs of the bars every combination reads. With
  // several workers they are made by this thread, which only waits for the
  // workers meanwhile: every worker's first combination needs them at once,
  // and each made them on the spot (35 µs on every worker, before any went
  // on), where now they are made while the combinations evaluate their
  // signals, and found made when they come to them.
  LegsAheadRunner make_legs_beside;
  if (crew) {
    make_legs_beside = [&crew](std::function<void()> work) {
      crew->run_beside([work = std::move(work)]() noexcept {
        const quenlor::parallel::SerialScope serial;
        work();
      });
    };
  }
  std::shared_ptr<SharedOpportunityLegs> legs =
      shared ? make_shared_opportunity_legs(true, std::move(make_legs_beside)) : nullptr;
  std::shared_ptr<SharedGeneratorBars> checked_bars = shared ? std::make_shared<SharedGeneratorBars>() : nullptr;
  // And moving averages of the same series and period (MA(Close, slow) while
  // only the fast period changes).
  //
  // The combinations end before these stores do (they all end first), so
  // the arrays and dates they find there are lent to them: a copy of a
  // shared array would count itself on the array's buffer, a count every
  // worker writes to for every combination, whose cache line then moves
  // between their cores.
  std::shared_ptr<ta::IndicatorMemo> averages =
      shared ? std::make_shared<ta::IndicatorMemo>(ta::IndicatorMemo::kDefaultMaxBytes, true) : nullptr;
  // And the tickers' bars combined and aligned into one batch, and their
  // bar times (lent as well).
  std::shared_ptr<BarBatchMemo> batches = shared ? std::make_shared<BarBatchMemo>(true) : nullptr;
  std::shared_ptr<SharedUtcDates> dates = shared ? std::make_shared<SharedUtcDates>(true) : nullptr;
  // And the values of the statements no parameter reaches, per ticker.
  std::shared_ptr<SharedStatementValues> statements =
      shared ? std::make_shared<SharedStatementValues>(true) : nullptr;
  // Which statements those are is worked out here, once, before the
  // workers start: the first combination of each would otherwise wait for
  // the one working it out, a wait of a few microseconds that ended in a
  // wake-up of its core (50-90 µs in all, on every worker).
  if (statements && prepared) ahead_of_combinations([&] { statements->plan_for(prepared->bins.signal, *functions); });
  // The first combination of every worker asks for the bars the analysis
  // read, all at once: the first to ask hands them out (lent), and the
  // others waited 20-40 µs for it, each wait ending in a wake-up of its
  // core. They are handed out here instead, once, before the workers start
  // (when the combinations ask for another window, they hand that out as
  // before).
  if (shared && lending && context.data().current_request()) {
    ahead_of_combinations([&] { lending->get_ticker_data(*context.data().current_request()); });
  }
  const bool reads_at_once = settings.tickers.size() > 1;
  // Every combination ends before any of these owners goes: the
  // combinations get handles that keep no count.
  const std::shared_ptr<DataProvider> provider_for_combinations = quenlor::borrowed(lending);
  const std::shared_ptr<ta::IndicatorMemo> averages_for_combinations = quenlor::borrowed(averages);
  const std::shared_ptr<BarBatchMemo> batches_for_combinations = quenlor::borrowed(batches);
  const std::shared_ptr<SharedUtcDates> dates_for_combinations = quenlor::borrowed(dates);
  const std::shared_ptr<SharedStatementValues> statements_for_combinations = quenlor::borrowed(statements);
  const std::shared_ptr<SharedOpportunityLegs> legs_for_combinations = quenlor::borrowed(legs);
  const std::shared_ptr<SharedGeneratorBars> bars_for_combinations = quenlor::borrowed(checked_bars);
  // Each combination's row is written where the caller returns it.
  std::vector<OptimizeResult> results(grid->size());
  EarliestFailure failure;
  // A worker takes its combinations a group at a time when there are enough
  // for every worker to take several groups: the group's runs are closed
  // one after another, their equity series' figures worked out side by
  // side (one combination a vector lane of the walks, whose sums each add
  // one bar after another and so take as long as that chain of additions,
  // whatever else runs beside them), then their rows made in index order.
  // Only over one ticker: there the walks are a large part of a
  // combination's work, while over many tickers a closed run holds much
  // more, and four of them held at once on every worker cost more in memory
  // traffic than the walks save (measured over 20 tickers: 6 % slower with
  // eight workers).
  const std::size_t group_size =
      shared && settings.tickers.size() == 1 &&
              grid->size() >= kGroupsPerWorker * kSideBySide * std::max<std::size_t>(settings.max_workers, 1)
          ? kSideBySide
          : 1;
  // The last combinations go one at a time, a few for each worker, so that
  // the workers end close together: a group is four combinations long, and
  // the workers that had ended would wait for the last one to end its group.
  const std::size_t alone =
      group_size > 1 ? std::min(grid->size(), kEndingAlone * std::max<std::size_t>(settings.max_workers, 1)) : 0;
  // A lane of neighbouring combinations for each worker.
  const std::size_t lane_count =
      crew ? std::min({settings.max_workers, kMaxBlockingItemThreads, std::max<std::size_t>(grid->size(), 1)}) : 1;
  CombinationLanes lanes(grid->size(), lane_count, group_size, alone);
  // The arrays and handles lent to the combinations are not valid past the
  // stores and readers that lent them: the lending ends as the last
  // combination ends, however it ends, before any of those goes (the item
  // threads serve later runs, and may keep what they were lent).
  struct LendingEnd {
    bool ended = false;
    void end() noexcept {
      if (!std::exchange(ended, true)) quenlor::end_lending();
    }
    ~LendingEnd() { end(); }
  } lending_end;
  const auto take_range = [&](CombinationLanes::Range range) {
    const std::size_t first = range.first;
    const std::size_t end = range.end;
    const bool side_by_side = end - first > 1;
    // The series lists of the worker's previous combinations, reused.
    thread_local std::array<BacktestRoom, kSideBySide> rooms;
    struct Member {
      std::unique_ptr<ZirInterpreter> interpreter;
      PendingBacktest pending;
    };
    std::array<Member, kSideBySide> members;
    // The workers take combinations: one level of parallelism, each
    // combination's backtest on its worker alone. Over several tickers the
    // first reads the bars as a standalone backtest does (every ticker at
    // once), so that the others, reading one ticker after another, find them
    // read or being read. Over one ticker the analysis has read its bars
    // already: the first has nothing to read at once, and starting the pool
    // for it alone would only hold up the workers waiting for what it shares.
    const auto serial_for = [&](std::size_t index, std::optional<quenlor::parallel::SerialScope>& serial) {
      if (shared && (index > 0 || !reads_at_once)) serial.emplace();
    };
    const auto needs_of = [&](std::size_t member) {
      return BacktestRunNeeds{.whole_run = !shared,
                              .shared_legs = legs_for_combinations,
                              .shared_bars = bars_for_combinations,
                              .room = shared ? &rooms[member] : nullptr,
                              .pending = side_by_side ? &members[member].pending : nullptr};
    };
    const auto keep_row = [&](std::size_t index, Outcome<BacktestResult> backtest) {
      if (!backtest) {
        failure.note(index, backtest.error().text());
        return false;
      }
      OptimizeResult& result = results[index];
      result.parameters = grid->parameters(index);
      result.metrics = std::move(backtest).value();
      return true;
    };
    bool ok = true;
    std::size_t ran = first;
    for (; ran < end && ok; ++ran) {
      std::optional<quenlor::parallel::SerialScope> serial;
      serial_for(ran, serial);
      Member& member = members[ran - first];
      // The context is made in its interpreter's place and set up there.
      member.interpreter = std::make_unique<ZirInterpreter>(provider_for_combinations, device,
                                                            InterpreterServices{functions});
      ZirInterpreter& combination = *member.interpreter;
      ZirContext& combination_context = combination.context();
      combination_context.restore_options_snapshot(options);
      combination_context.set_limits(limits);
      combination_context.parameters().set_optimize_params(grid->combination(ran));
      combination_context.data().set_indicator_memo(averages_for_combinations);
      combination_context.data().set_batch_memo(batches_for_combinations);
      combination_context.data().set_dates_memo(dates_for_combinations);
      combination_context.set_shared_statements(statements_for_combinations);
      const BacktestRunNeeds needs = needs_of(ran - first);
      Outcome<BacktestResult> backtest =
          prepared ? run_portfolio_backtest(combination, *prepared, settings.tickers, settings.bar_size,
                                            settings.start, settings.end, needs)
                   : run_portfolio_backtest(combination, settings.source, settings.tickers, settings.bar_size,
                                            settings.start, settings.end, needs);
      // A pending run's row is made below.
      if (!backtest || !member.pending.backtester) ok = keep_row(ran, std::move(backtest)) && ok;
    }
    if (side_by_side) {
      std::array<PendingBacktest*, kSideBySide> pending{};
      std::array<ZirInterpreter*, kSideBySide> interpreters{};
      for (std::size_t index = first; index < ran; ++index) {
        pending[index - first] = &members[index - first].pending;
        interpreters[index - first] = members[index - first].interpreter.get();
      }
      work_out_pending_series(std::span(pending.data(), ran - first), std::span(interpreters.data(), ran - first));
      // Every run closed before a failure is finished: its row, or an
      // earlier failure than the one that stopped the group.
      for (std::size_t index = first; index < ran; ++index) {
        Member& member = members[index - first];
        if (!member.pending.backtester) continue;
        std::optional<quenlor::parallel::SerialScope> serial;
        serial_for(index, serial);
        ok = keep_row(index, finish_pending_backtest(*member.interpreter, member.pending, needs_of(index - first))) &&
             ok;
      }
    }
    // Each interpreter goes where its run went: whatever its end hands on
    // to the pool is done on this worker.
    for (std::size_t index = first; index < ran; ++index) {
      std::optional<quenlor::parallel::SerialScope> serial;
      serial_for(index, serial);
      members[index - first].interpreter.reset();
    }
  };
  const std::function<bool(std::size_t)> run_lane = [&](std::size_t lane) {
    for (CombinationLanes::Range range = lanes.next(lane); !range.empty(); range = lanes.next(lane)) {
      // Past a failure only the combinations before it still run.
      if (range.first < failure.index.load(std::memory_order_relaxed)) take_range(range);
    }
    return true;
  };
  if (crew) {
    crew->run(lanes.lanes(), run_lane);
  } else {
    run_lane(0);
  }
  lending_end.end();
  // The stores the combinations shared are freed on an item thread, in the
  // order they would go here: the averages and statement values they keep,
  // each as long as the bars, are most of what is left to do once the last
  // combination has ended, and nothing reads them any more. Not on the
  // compute pool: woken for them, its threads went on looking for work for
  // a while after, on the cores whatever ran next then shared with them
  // (about 20 preemptions in the next optimisation of eight workers).
  struct SharedStores {
    std::shared_ptr<SharedOpportunityLegs> legs;
    std::shared_ptr<SharedGeneratorBars> checked_bars;
    std::shared_ptr<ta::IndicatorMemo> averages;
    std::shared_ptr<BarBatchMemo> batches;
    std::shared_ptr<SharedUtcDates> dates;
    std::shared_ptr<SharedStatementValues> statements;
  };
  if (shared) {
    run_on_item_thread([stores = std::make_shared<SharedStores>(SharedStores{
                            std::move(legs), std::move(checked_bars), std::move(averages), std::move(batches),
                            std::move(dates), std::move(statements)})]() mutable noexcept { stores.reset(); });
  }

  if (failure.index.load(std::memory_order_relaxed) < results.size()) {
    return ResultsOutcome::failure(ZirError::worker_error(
        "Parameter combination " + std::to_string(failure.index.load(std::memory_order_relaxed) + 1),
        std::move(failure.error)));
  }
  return ResultsOutcome::success(std::move(results));
}

namespace optimize_run_detail {

// The rows for either kind of writer; `metrics` writes a row's metrics.
template <class W, class Metrics>
void write_results(W& out, const std::vector<OptimizeResult>& results, Metrics&& metrics) {
  out.begin_array();
  for (const OptimizeResult& result : results) {
    out.begin_object();
    out.key("parameters");
    out.begin_object();
    for (const auto& [name, value] : result.parameters) {
      out.key(name);
      quenlor::codec::ValueCodec<ParamValue>::write(out, value);
    }
    out.end_object();
    out.key("metrics");
    metrics(result);
    out.end_object();
  }
  out.end_array();
}

}  // namespace optimize_run_detail

std::string optimize_results_json(const std::vector<OptimizeResult>& results) {
  std::string text;
  quenlor::codec::JsonTextWriter out(text);
  BacktestResultWriter metrics;
  optimize_run_detail::write_results(out, results, [&](const OptimizeResult& result) {
    metrics.write(out, result.metrics);
    if (&result == &results.front()) {
      // The rows are alike: room for all of them at once, a quarter more
      // than the first takes, instead of growing (and copying) the text
      // over and over.
      text.reserve(text.size() / 4 * 5 * results.size() + 16);
    }
  });
  return text;
}

void write_optimize_results(quenlor::codec::EventSink& out, const std::vector<OptimizeResult>& results) {
  optimize_run_detail::write_results(out, results,
                                     [&](const OptimizeResult& result) { write_backtest_result(out, result.metrics); });
}

}  // namespace zir
