/*
 * Supplies a replay child with a provider that refuses market-data fetches, small conversions for
 * labels, leases and auction boundaries, a filter for fetch failures, and a periodic playback
 * profile. The provider and the free functions keep no changing state here. The profile does: the
 * loop adds events and phase times to it, and after_event hands over to emit, which logs the
 * totals and starts the next window from zero.
 */
#include "app/live/supervisor/replay_support.h"

#include "common/ascii_case.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "zir/error/interpreter_error.h"

namespace quenlor::app {

// Throws instead of returning empty data, so a caller cannot mistake the refusal for a ticker
// without bars.
zir::SharedTickerData ReplayLocalProvider::get_ticker_data(const zir::DataRequest&) const {
  throw zir::InterpreterError::runtime("replay-local provider does not perform market-data acquisition");
}

std::vector<zir::Ticker> ReplayLocalProvider::get_index_tickers(const zir::MarketIndex&) const { return {}; }

std::vector<zir::Ticker> ReplayLocalProvider::get_watchlist_tickers(const std::string&) const { return {}; }

std::pair<zir::UtcDateTime, zir::UtcDateTime> ReplayLocalProvider::get_ticker_date_range(const zir::Ticker&) const {
  throw zir::InterpreterError::runtime("replay-local provider has no mutable date range");
}

// False for every ticker and bar size, in line with get_ticker_data, which would throw.
bool ReplayLocalProvider::has_ticker_data(const zir::Ticker&, zir::BarSize) const { return false; }

std::vector<zir::MarketIndex> ReplayLocalProvider::get_available_indices() const noexcept { return {}; }

std::vector<std::string> ReplayLocalProvider::get_available_watchlists() const noexcept { return {}; }

std::vector<zir::Ticker> ReplayLocalProvider::get_tickers_from_source(const zir::TickerSource&) const { return {}; }

// The pair's order is swapped on the way: the chart holds ticker then label, the context label
// then ticker. Duplicates are kept.
std::vector<ReplayTickerContext> replay_ticker_contexts(std::span<const std::pair<zir::Ticker, std::string>> symbols) {
  std::vector<ReplayTickerContext> out;
  out.reserve(symbols.size());
  for (const auto& [ticker, label] : symbols) out.push_back({label, ticker});
  return out;
}

// Labels " aapl" and "AAPL" both become "AAPL" and count once. Trimming covers Unicode white
// space, but letters outside ASCII keep their case.
std::set<std::string> replay_context_labels(std::span<const ReplayTickerContext> contexts) {
  std::set<std::string> out;
  for (const auto& context : contexts) {
    out.insert(ascii_upper(codec::trim_unicode_white_space(context.label)));
  }
  return out;
}

// The pointer refers into the seed, so it is valid only while the seed lives and its replay
// metadata is not replaced.
const ReplaySessionDescriptor* replay_metadata(const ReplayChildSessionSeed& seed) noexcept {
  return seed.descriptor.replay ? &*seed.descriptor.replay : nullptr;
}

// Returns copies of the keys, so the caller can erase from the owner map while walking the result.
// Owners a, b, c with only b wanted give a and c.
std::vector<std::string> stale_lease_owner_keys(const std::map<std::string, ReplayLeaseOwner>& owners,
                                                const std::set<std::string>& wanted) {
  std::vector<std::string> out;
  for (const auto& entry : owners) {
    if (!wanted.contains(entry.first)) out.push_back(entry.first);
  }
  return out;
}

std::string_view auction_boundary_text(ReplayAuctionBoundary boundary) noexcept {
  return boundary == ReplayAuctionBoundary::Opening ? "Opening" : "Closing";
}

std::string auction_boundary_text(std::optional<ReplayAuctionBoundary> boundary) {
  if (!boundary) return "None";
  // The dereference selects the overload for a plain boundary; passing the optional itself would
  // call this function again without end.
  return "Some(" + std::string(auction_boundary_text(*boundary)) + ")";
}

// Each stored exception is rethrown because its type and text can only be inspected in a handler.
// For a success, a transient error and two permanent failures the result is the first permanent
// one, as the original pointer.
std::exception_ptr first_permanent_fetch_failure(std::span<const std::exception_ptr> results) {
  for (const auto& result : results) {
    if (!result) continue;
    try {
      std::rethrow_exception(result);
    } catch (const zir::InterpreterError& e) {
      if (e.kind() == zir::InterpreterError::Kind::TransientData) continue;
      // The disconnect is recognised by its exact text, here and in the next handler, whichever
      // exception type carries it.
      if (std::string_view(e.what()) == kIbHistoricalDisconnected) continue;
      return result;
    } catch (const std::exception& e) {
      if (std::string_view(e.what()) == kIbHistoricalDisconnected) continue;
      return result;
    } catch (...) {
      // An exception outside std::exception offers no text to compare, so it counts as permanent.
      return result;
    }
  }
  return nullptr;
}

namespace {

// Fractions are cut off, but only after a phase's spans are summed: three spans of 0.6 ms report 1
// ms, not 0.
std::int64_t whole_ms(ReplayLoopProfile::Clock::duration spent) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(spent).count();
}

}  // namespace

// The window is checked only when an event arrives, so it can run longer than kWindow in a quiet
// stretch; elapsed_ms carries its real length. At 29 s nothing happens, at exactly 30 s the line
// is due.
bool ReplayLoopProfile::after_event(std::string_view run_id, zir::UtcDateTime market_time, Clock::time_point now) {
  if (now - window_start_ < kWindow) return false;
  emit(run_id, market_time, now);
  return true;
}

// The reset below runs even when info logging is off, so switching it on later does not report
// totals piled up over earlier windows.
void ReplayLoopProfile::emit(std::string_view run_id, zir::UtcDateTime market_time, Clock::time_point now) {
  if (log::enabled(log::Level::info)) {
    const std::string market = zir::format_rfc3339_utc(market_time);
    using P = Phase;
    // Phase values index the arrays directly, so a new phase needs a larger kPhases as well as its
    // fields here.
    const auto n = [this](P phase) { return counts_[static_cast<std::size_t>(phase)]; };
    const auto ms = [this](P phase) { return whole_ms(spent_[static_cast<std::size_t>(phase)]); };
    log::info("replay playback profile",
              {{"run_id", run_id},
               {"market_time", market},
               {"elapsed_ms", whole_ms(now - window_start_)},
               {"events", events_},
               {"strategy_bars", n(P::StrategyBars)},
               {"strategy_bar_ms", ms(P::StrategyBars)},
               {"forming_charts", n(P::FormingCharts)},
               {"forming_chart_ms", ms(P::FormingCharts)},
               {"execution_bars", n(P::ExecutionBars)},
               {"execution_bar_ms", ms(P::ExecutionBars)},
               {"trades", n(P::Trades)},
               {"trade_ms", ms(P::Trades)},
               {"session_edges", n(P::SessionEdges)},
               {"session_edge_ms", ms(P::SessionEdges)},
               {"interest_syncs", n(P::InterestSyncs)},
               {"interest_sync_ms", ms(P::InterestSyncs)},
               {"checkpoints", n(P::Checkpoints)},
               {"checkpoint_ms", ms(P::Checkpoints)}});
  }
  events_ = 0;
  for (std::size_t i = 0; i < kPhases; ++i) {
    counts_[i] = 0;
    spent_[i] = Clock::duration::zero();
  }
  // Moved only after the log line, which measures elapsed_ms from the old start.
  window_start_ = now;
}

}  // namespace quenlor::app
