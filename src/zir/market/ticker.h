#pragma once
// Ticker: the identity of one tradable instrument.
//
// Four alternatives, in this order (the index takes part in hashing):
//   0 Symbol        a plain symbol text
//   1 IbContract    an Interactive Brokers contract
//   2 FutuSecurity  a Futu security
//   3 Custom        a free identifier, treated like Symbol everywhere except
//                   in its name (JSON, diagnostic form) and equality
// Texts are kept exactly as given (no trimming, no case folding, empty
// allowed). A ticker never changes once built; copies are deep.
//
// Identity is equality over every field; the text form (to_string) is what
// users see and is not unique. The compact JSON text (ticker_codec.h) is the
// stable identity key where a ticker is stored.
//
// Nothing here fails. Classification (is_futures, is_stock) reads the
// futures symbol grammar (futures_symbols.h). The instrument properties
// (point value, tick size, tick rule, lot size) come from the instrument
// reference data, a layer above this one: zir/instruments/instrument_lookups.h.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "zir/market/market_enums.h"

namespace zir {

struct IbContract {
  std::string symbol;  // also the ticker's text form
  std::int64_t contract_id = 0;
  std::string security_type;  // "STK", "FUT", "OPT", ...
  std::string primary_exchange;
  std::string currency;
  std::optional<std::string> description;

  bool operator==(const IbContract&) const = default;
};

struct FutuSecurity {
  FutuMarket market = FutuMarket::HK;
  std::string code;
  std::optional<std::string> name;

  bool operator==(const FutuSecurity&) const = default;
};

class Ticker {
 public:
  enum class Kind : std::uint8_t { Symbol, IbContract, FutuSecurity, Custom };
  // Alternatives by index: Symbol and Custom both hold a text.
  using Value = std::variant<std::string, IbContract, FutuSecurity, std::string>;

  // An empty Symbol.
  Ticker() = default;
  Ticker(IbContract contract) : value_(std::in_place_index<1>, std::move(contract)) {}  // NOLINT: implicit
  Ticker(FutuSecurity security) : value_(std::in_place_index<2>, std::move(security)) {}  // NOLINT: implicit
  static Ticker symbol(std::string text) { return Ticker(std::in_place_index<0>, std::move(text)); }
  static Ticker custom(std::string text) { return Ticker(std::in_place_index<3>, std::move(text)); }

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  const Value& value() const noexcept { return value_; }

  // The alternative's content, or null for another alternative.
  const std::string* if_symbol() const noexcept { return std::get_if<0>(&value_); }
  const IbContract* if_ib_contract() const noexcept { return std::get_if<1>(&value_); }
  const FutuSecurity* if_futu_security() const noexcept { return std::get_if<2>(&value_); }
  const std::string* if_custom() const noexcept { return std::get_if<3>(&value_); }
  // The text of a Symbol or a Custom ticker, else null.
  const std::string* plain_text() const noexcept;

  // "Symbol", "IbContract", "FutuSecurity" or "Custom".
  std::string_view kind_name() const noexcept;

  // Text form: the text of Symbol and Custom, the symbol of an IbContract,
  // market "." code of a FutuSecurity ("HK.00700").
  std::string to_string() const;
  // Diagnostic form, for log fields: Symbol("AAPL"),
  // IbContract { symbol: "ES", contract_id: 1, ..., description: None }.
  std::string diagnostic() const;

  // Classification.
  bool is_futures() const;
  bool is_options() const;
  bool is_stock() const;

  friend bool operator==(const Ticker& a, const Ticker& b) noexcept { return a.value_ == b.value_; }
  std::size_t hash() const noexcept;

 private:
  template <std::size_t I>
  Ticker(std::in_place_index_t<I> index, std::string text) : value_(index, std::move(text)) {}

  Value value_;
};

std::string to_string(const Ticker& ticker);

// Upper-cases like full Unicode upper-casing as far as a comparison with an
// ASCII code needs it: ASCII letters, and the characters whose upper case is
// ASCII ("ſ" gives "S", the ligatures "ﬅ" and "ﬆ" give "ST"); every other
// non-ASCII character is kept, so it never equals an ASCII code.
std::string upper_for_ascii_compare(std::string_view text);

}  // namespace zir

template <>
struct std::hash<zir::Ticker> {
  std::size_t operator()(const zir::Ticker& ticker) const noexcept { return ticker.hash(); }
};
