#pragma once
// In which currency an instrument trades and in which time zone its
// sessions run, derived from the Ticker, its futures terms and the currency
// table of the symbol index. Nothing here reads a file (the tables may be
// built on first use) and nothing fails: absence is the answer.
//
// Futu markets:   HK -> HKD, Asia/Hong_Kong     US -> USD, US/Eastern
//                 CNSH, CNSZ -> CNH, Asia/Shanghai
//                 SG -> SGD, Asia/Singapore     JP -> JPY, Asia/Tokyo
//
// Futures roots that trade on US/Eastern (every other root, the empty one
// included, on US/Central):
//   equity index  ES NQ YM RTY MES MNQ MYM M2K
//   metals        GC SI HG PL PA MGC SIL MHG
//   energy        CL NG HO RB QM QG BZ MCL

#include <optional>
#include <string>
#include <string_view>

#include "zir/market/ticker.h"

namespace zir {

// Futu security: its market's currency. Interactive Brokers contract: its
// own currency trimmed and upper-cased when that is three capitals, else the
// symbol index's. Plain and custom symbols: the first of the futures terms'
// currency, the synthesised terms' currency and the symbol index's, trimmed
// and upper-cased, when three bytes long (a candidate that fails does not
// fall through to the next source).
std::optional<std::string> instrument_currency(const Ticker& ticker);

// "US/Eastern" for the 24 roots above (ASCII case ignored, no trimming),
// "US/Central" otherwise.
std::string futures_root_timezone(std::string_view root);

// Futu security: its market's zone. Interactive Brokers contract: by primary
// exchange and security type, both compared exactly:
//   CME + FUT          futures_root_timezone(futures_symbol_root(symbol))
//   SGX                Asia/Singapore
//   ARCA, NYSE, NASDAQ US/Eastern        SMART + STK   US/Eastern
//   COMEX + FUT, NYMEX + FUT  US/Eastern
//   CBOE               US/Central        CBOT + FUT    US/Central
//   HKFE, HKSE         Asia/Hong_Kong    OSE.JPN       Asia/Tokyo
//   anything else      nothing
// Plain and custom symbols: only continuous futures symbols have a zone: the
// suffix's (HK, SG, JP, CN -> Asia/Shanghai), else their root's.
std::optional<std::string> get_contract_timezone(const Ticker& ticker);

}  // namespace zir
