#include "zir/capital/instrument.h"

#include <typeinfo>
#include <utility>

#include "zir/instruments/currency_timezone.h"
#include "zir/instruments/instrument_lookups.h"

namespace zir {

InstrumentKind instrument_kind(const Ticker& ticker) {
  if (ticker.is_stock()) return InstrumentKind::Stock;
  if (ticker.is_options()) return InstrumentKind::Option;
  if (ticker.is_futures()) return InstrumentKind::Futures;
  return InstrumentKind::Other;
}

std::optional<double> InstrumentReference::point_value(const Ticker& ticker) const { return zir::point_value(ticker); }

std::uint64_t InstrumentReference::lot_size(const Ticker& ticker) const { return zir::lot_size(ticker); }

std::optional<double> InstrumentReference::tick_size_at(const Ticker& ticker, double price) const {
  return zir::tick_size_at(ticker, price);
}

std::optional<std::string> InstrumentReference::currency(const Ticker& ticker) const {
  return instrument_currency(ticker);
}

std::shared_ptr<const InstrumentReference> default_instrument_reference() {
  // One per thread (it holds nothing): every backtest takes and drops
  // counts on it, and the workers of an optimisation, all counting on one,
  // would each time write a cache line moving between their cores.
  thread_local const auto reference = std::make_shared<const InstrumentReference>();
  return reference;
}

std::optional<double> Instrument::tick_size_at(double price) const {
  if (ticks_resolved) {
    if (fixed_tick) return fixed_tick;
    if (!tick_rule) return std::nullopt;
    return tick_increment_at(*tick_rule, price);
  }
  return reference ? reference->tick_size_at(ticker, price) : zir::tick_size_at(ticker, price);
}

Instrument Instrument::resolve(Ticker ticker, std::shared_ptr<const InstrumentReference> reference) {
  if (!reference) reference = default_instrument_reference();
  Instrument out;
  out.symbol = ticker.to_string();
  out.kind = instrument_kind(ticker);
  out.point_value = reference->point_value(ticker);
  out.lot_size = reference->lot_size(ticker);
  out.currency = reference->currency(ticker);
  // The default reference's tick sizes come from the tables, as its other
  // facts do: looked up once here instead of at every price.
  if (typeid(*reference) == typeid(InstrumentReference)) {
    TickSizes ticks = tick_sizes(ticker);
    out.ticks_resolved = true;
    out.fixed_tick = ticks.fixed;
    out.tick_rule = std::move(ticks.rule);
  }
  out.ticker = std::move(ticker);
  out.reference = std::move(reference);
  return out;
}

}  // namespace zir
