#pragma once
// What the capital rules and the backtester need to know of one instrument,
// resolved once per ticker: its kind, contract multiplier, board lot, trading
// currency and tick sizes.
//
// The answers come from an InstrumentReference. The default one asks the
// ticker itself (futures terms and lot sizes of the symbol index) and the
// instrument reference data for the trading currency (a Futu security's
// market, an Interactive Brokers contract's own code, else the symbol
// index). Tests and tools hand in their own reference to state facts the
// symbol index does not hold.
//
// Nothing here fails.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "zir/market/ticker.h"

namespace zir {

// How an instrument is bought and held. Stocks and options are "stock-like":
// bought with cash and a margin loan, sold short against collateral. Futures
// post collateral per contract and settle profit in cash. Anything else
// cannot be traded by the backtester.
enum class InstrumentKind : std::uint8_t { Stock, Option, Futures, Other };

// Ticker::is_stock first, then is_options, then is_futures.
InstrumentKind instrument_kind(const Ticker& ticker);

class InstrumentReference {
 public:
  virtual ~InstrumentReference() = default;
  // The contract multiplier: of the futures terms, else of the terms
  // synthesised for a dated or continuous futures symbol.
  virtual std::optional<double> point_value(const Ticker& ticker) const;
  // The board lot; 1 when unknown.
  virtual std::uint64_t lot_size(const Ticker& ticker) const;
  virtual std::optional<double> tick_size_at(const Ticker& ticker, double price) const;
  // The trading currency code, or nothing when it cannot be established.
  virtual std::optional<std::string> currency(const Ticker& ticker) const;
};

// The reference over the symbol index (see above), one per thread.
std::shared_ptr<const InstrumentReference> default_instrument_reference();

struct TickRule;

struct Instrument {
  Ticker ticker;
  std::string symbol;  // the ticker's display text, used in messages and as map key
  InstrumentKind kind = InstrumentKind::Other;
  std::optional<double> point_value;
  std::uint64_t lot_size = 1;
  std::optional<std::string> currency;
  std::shared_ptr<const InstrumentReference> reference;  // answers tick sizes
  // The tick sizes as the tables gave them at resolve, when the reference is
  // the default one (any other reference answers each price itself): a fixed
  // tick, else the ticker's tick rule, else none. A trade asks at its entry
  // price, and a run's instruments are resolved once.
  bool ticks_resolved = false;
  std::optional<double> fixed_tick;
  std::shared_ptr<const TickRule> tick_rule;

  bool stock_like() const noexcept { return kind == InstrumentKind::Stock || kind == InstrumentKind::Option; }
  bool is_futures() const noexcept { return kind == InstrumentKind::Futures; }
  std::optional<double> tick_size_at(double price) const;

  // The facts of `ticker` from `reference` (the default one when null).
  static Instrument resolve(Ticker ticker, std::shared_ptr<const InstrumentReference> reference = nullptr);
};

}  // namespace zir
