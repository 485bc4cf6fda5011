#pragma once
// The small enumerations of market data: the market of a Futu security, the
// price adjustment of a bar history, the mode of a strategy run and the index
// universes that providers list. BarSize has its own header.
//
// FutuMarket, AdjustType and ExecutionMode are written to JSON as their names
// ("HK", "SplitAndDividend", "PaperLive"); their readers take the name
// (case-sensitive) or a one-member object {"HK":null}. Their codecs are
// declared in market_codecs.h.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace zir {

// The market of a Futu security, stored as its index.
enum class FutuMarket : std::uint8_t { HK, US, CNSH, CNSZ, SG, JP };
inline constexpr std::size_t kFutuMarketCount = 6;

// The name: both the text form and the diagnostic form ("HK").
std::string_view futu_market_name(FutuMarket market) noexcept;

enum class AdjustType : std::uint8_t { None, Split, SplitAndDividend };
std::string_view adjust_type_name(AdjustType adjust) noexcept;

enum class ExecutionMode : std::uint8_t { Backtest, PaperLive, Live };
std::string_view execution_mode_name(ExecutionMode mode) noexcept;

// An index universe: one of four named indexes or a user-defined one. Equal
// when the alternative is the same and, for Custom, the name is the same byte
// for byte.
class MarketIndex {
 public:
  enum class Kind : std::uint8_t { SP500, NASDAQ100, DowJones, Russell2000, Custom };

  MarketIndex(Kind kind = Kind::SP500) noexcept : kind_(kind) {}  // NOLINT: implicit by design
  static MarketIndex custom(std::string name) {
    MarketIndex index(Kind::Custom);
    index.name_ = std::move(name);
    return index;
  }

  Kind kind() const noexcept { return kind_; }
  // The name of a Custom index; empty for the others.
  const std::string& custom_name() const noexcept { return name_; }

  // SP500, NASDAQ100, DowJones, Russell2000, or Custom("name") with the name
  // as a quoted string literal.
  std::string diagnostic() const;

  friend bool operator==(const MarketIndex& a, const MarketIndex& b) noexcept {
    return a.kind_ == b.kind_ && (a.kind_ != Kind::Custom || a.name_ == b.name_);
  }
  std::size_t hash() const noexcept;

 private:
  Kind kind_;
  std::string name_;
};

}  // namespace zir

template <>
struct std::hash<zir::MarketIndex> {
  std::size_t operator()(const zir::MarketIndex& index) const noexcept { return index.hash(); }
};
