#include "zir/capital/instrument.h"

#include <utility>

namespace zir {

InstrumentKind instrument_kind(const Ticker& ticker) {
  if (ticker.is_stock()) return InstrumentKind::Stock;
  if (ticker.is_options()) return InstrumentKind::Option;
  if (ticker.is_futures()) return InstrumentKind::Futures;
  return InstrumentKind::Other;
}

std::optional<double> InstrumentReference::point_value(const Ticker& ticker) const { return ticker.point_value(); }

std::uint64_t InstrumentReference::lot_size(const Ticker& ticker) const { return ticker.lot_size(); }

std::optional<double> InstrumentReference::tick_size_at(const Ticker& ticker, double price) const {
  return ticker.tick_size_at(price);
}

std::optional<std::string> InstrumentReference::currency(const Ticker& ticker) const {
  if (const FutuSecurity* security = ticker.if_futu_security()) {
    switch (security->market) {
      case FutuMarket::HK: return "HKD";
      case FutuMarket::US: return "USD";
      case FutuMarket::CNSH:
      case FutuMarket::CNSZ: return "CNH";
      case FutuMarket::SG: return "SGD";
      case FutuMarket::JP: return "JPY";
    }
    return std::nullopt;
  }
  if (const IbContract* contract = ticker.if_ib_contract()) {
    std::string_view text = contract->currency;
    while (!text.empty() && (text.front() == ' ' || (text.front() >= '\t' && text.front() <= '\r')))
      text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || (text.back() >= '\t' && text.back() <= '\r'))) text.remove_suffix(1);
    if (text.size() != 3) return std::nullopt;
    std::string code;
    for (char c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c < 'A' || c > 'Z') return std::nullopt;
      code.push_back(c);
    }
    return code;
  }
  return std::nullopt;
}

std::shared_ptr<const InstrumentReference> default_instrument_reference() {
  static const auto reference = std::make_shared<const InstrumentReference>();
  return reference;
}

std::optional<double> Instrument::tick_size_at(double price) const {
  return reference ? reference->tick_size_at(ticker, price) : ticker.tick_size_at(price);
}

Instrument Instrument::resolve(Ticker ticker, std::shared_ptr<const InstrumentReference> reference) {
  if (!reference) reference = default_instrument_reference();
  Instrument out;
  out.symbol = ticker.to_string();
  out.kind = instrument_kind(ticker);
  out.point_value = reference->point_value(ticker);
  out.lot_size = reference->lot_size(ticker);
  out.currency = reference->currency(ticker);
  out.ticker = std::move(ticker);
  out.reference = std::move(reference);
  return out;
}

}  // namespace zir
