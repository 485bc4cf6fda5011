#pragma once
// Futures symbols as users and data vendors write them.
//
// A continuous symbol names a chain of a futures root rather than one
// contract: "ES=C1" is the contract after the front one, "ES=F" and "ESmain"
// the front contract, "HSImain.HK" and "HSI=C1.HK" the same on a market with
// a suffix. Its text form is "ROOT=C<offset>" plus ".<suffix>" when it has
// one, so "es=f" shows as "ES=C0" and "HSImain.hk" as "HSI=C0.HK".
//
// A dated symbol names one contract: ROOT "=" a month code and a two-digit
// year of the 2000s ("ES=H25" is March 2025), optionally followed by a
// market suffix (".HK", ".SG", ".JP", ".CN", any case).
//
// Month codes: F G H J K M N Q U V X Z for January to December.
//
// Everything here is pure and never fails: a text outside the grammar is
// answered with nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zir/market/ticker.h"

namespace zir {

struct ContinuousSymbol {
  std::string root;                   // 1 to 16 upper-case ASCII letters and digits
  std::optional<std::string> suffix;  // "HK", "SG", "JP" or "CN"
  std::uint8_t offset = 0;            // 0 the front contract, 1 the next, ...

  // The trimmed text read as a continuous symbol; the suffix and the letters
  // of "main", "F" and "C" in any case.
  static std::optional<ContinuousSymbol> parse(std::string_view text);

  // "ES=C1", "HSI=C0.HK".
  std::string to_string() const;

  bool operator==(const ContinuousSymbol&) const = default;
};

std::string to_string(const ContinuousSymbol& symbol);

// The trimmed text with ASCII letters upper-cased, when it is 1 to 16 ASCII
// letters and digits.
std::optional<std::string> valid_root(std::string_view text);

// The continuous symbol of a ticker's symbol text: a plain or custom text,
// the symbol of an Interactive Brokers contract, the code of a Futu security.
std::optional<ContinuousSymbol> continuous_symbol_of(const Ticker& ticker);

struct DatedFuture {
  std::string root;         // upper-case ASCII letters and digits
  std::uint32_t month = 0;  // 1 to 12
  std::int32_t year = 0;    // 2000 to 2099

  bool operator==(const DatedFuture&) const = default;
};

std::optional<DatedFuture> parse_dated_future(std::string_view text);

// True for a continuous or a dated futures symbol.
bool is_futures_display_symbol(std::string_view text);

// The root of a continuous symbol; for any other text the text trimmed, its
// case unchanged ("ES=H25" stays "ES=H25").
std::string futures_symbol_root(std::string_view text);

}  // namespace zir
