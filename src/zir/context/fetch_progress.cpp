/*
 * Turns per-ticker fetch completions into progress reports. A state built from the run's tickers
 * holds the keys to accept and a shared atomic counter; each accepted report takes the next count
 * from it, and the one that reaches the total also announces the script's evaluation.
 */
#include "zir/context/fetch_progress.h"

#include <utility>

namespace zir {

// The prefix keeps kinds apart: symbol "X" and custom text "X" give different keys.
std::string progress_key(const Ticker& ticker) {
  switch (ticker.kind()) {
    case Ticker::Kind::Symbol: return "sym:" + *ticker.if_symbol();
    case Ticker::Kind::IbContract: return "ib:" + std::to_string(ticker.if_ib_contract()->contract_id);
    case Ticker::Kind::FutuSecurity: {
      const FutuSecurity& security = *ticker.if_futu_security();
      std::string key = "futu:";
      key.append(futu_market_name(security.market));
      key.push_back(':');
      key.append(security.code);
      return key;
    }
    case Ticker::Kind::Custom: return "custom:" + *ticker.if_custom();
  }
  return {};
}

FetchProgressState FetchProgressState::for_tickers(std::span<const Ticker> tickers) {
  auto keys = std::make_shared<std::unordered_set<std::string>>();
  for (const Ticker& ticker : tickers) keys->insert(progress_key(ticker));
  FetchProgressState state;
  state.expected_keys = std::move(keys);
  state.completed = std::make_shared<std::atomic<std::uint64_t>>(0);
  state.finished = std::make_shared<std::atomic<bool>>(false);
  // Duplicates collapse in the key set but not here: tickers A, A, B give two keys and a total of
  // 3, so A must be reported twice to finish.
  state.total = tickers.size();
  return state;
}

void send_progress(const SharedProgressCallback& callback, std::uint64_t done, std::uint64_t tickers,
                   std::string message) {
  if (!callback || !*callback) return;
  (*callback)(ZirExecutionProgress{static_cast<double>(done), static_cast<double>(tickers + 1), std::move(message)});
}

void report_fetch_complete(const std::optional<FetchProgressState>& state, const SharedProgressCallback& callback,
                           const Ticker& ticker) {
  if (!state || state->finished->load(std::memory_order_acquire)) return;
  if (!state->expected_keys->contains(progress_key(ticker))) return;
  const std::uint64_t n = state->total;
  // fetch_add returns the old value, so adding 1 gives each reporter its own number, and just one
  // of them sees c equal to n.
  const std::uint64_t c = state->completed->fetch_add(1, std::memory_order_acq_rel) + 1;
  // A report racing past the total (one ticker reported twice) has nothing
  // true to say.
  if (c > n) return;
  if (callback && *callback) {
    send_progress(callback, c, n, "Fetching data " + std::to_string(c) + "/" + std::to_string(n) + " tickers");
  }
  if (c < n) return;
  // The flag also stops reports that arrive after the count is complete.
  if (state->finished->exchange(true, std::memory_order_acq_rel)) return;
  // Repeats the count of the last fetch report with a new message: for 4 tickers, 4 of 5 units,
  // the fifth being the evaluation.
  send_progress(callback, n, n, "Interpreter inference");
}

}  // namespace zir
