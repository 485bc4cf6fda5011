/*
 * Maps enumeration values to fixed names through switches without a default branch, so a value
 * outside the listed ones leaves the switch and gives "?". MarketIndex builds its diagnostic text
 * and its hash from the kind, and both use the stored name for the Custom kind alone.
 */
#include "zir/market/market_enums.h"

#include "common/codec/debug_writer.h"
#include "zir/market/hash_mix.h"

namespace zir {

std::string_view futu_market_name(FutuMarket market) noexcept {
  switch (market) {
    case FutuMarket::HK: return "HK";
    case FutuMarket::US: return "US";
    case FutuMarket::CNSH: return "CNSH";
    case FutuMarket::CNSZ: return "CNSZ";
    case FutuMarket::SG: return "SG";
    case FutuMarket::JP: return "JP";
  }
  return "?";
}

std::string_view adjust_type_name(AdjustType adjust) noexcept {
  switch (adjust) {
    case AdjustType::None: return "None";
    case AdjustType::Split: return "Split";
    case AdjustType::SplitAndDividend: return "SplitAndDividend";
  }
  return "?";
}

std::string_view execution_mode_name(ExecutionMode mode) noexcept {
  switch (mode) {
    case ExecutionMode::Backtest: return "Backtest";
    case ExecutionMode::PaperLive: return "PaperLive";
    case ExecutionMode::Live: return "Live";
  }
  return "?";
}

std::string MarketIndex::diagnostic() const {
  switch (kind_) {
    case Kind::SP500: return "SP500";
    case Kind::NASDAQ100: return "NASDAQ100";
    case Kind::DowJones: return "DowJones";
    case Kind::Russell2000: return "Russell2000";
    // Leaves the switch for the code below, the one case whose text has to be built: the name
    // "tech" gives Custom("tech").
    case Kind::Custom: break;
  }
  std::string out = "Custom(";
  quenlor::codec::append_debug_text(out, name_);
  out.push_back(')');
  return out;
}

std::size_t MarketIndex::hash() const noexcept {
  market_detail::HashMix mix;
  mix.add(static_cast<std::uint64_t>(kind_));
  // Equality ignores the name for the four named indexes, so the hash must too: equal indexes have
  // to hash alike.
  if (kind_ == Kind::Custom) mix.add_text(name_);
  return mix.value();
}

}  // namespace zir
