/*
 * Turns one subscribe request into the bytes that a TWS or Futu bridge takes. On the TWS path
 * canonical_tws_tick_args swaps a futures display symbol for a dated contract, and its two results
 * have the shape of the last two arguments of tws_tick_subscription_payload, which fills defaults,
 * maps names through the constant tables, encodes and checks. The Futu path is one step, from code
 * and market to a command. Nothing is kept between calls, so the caller must hold the request id:
 * a cancel carries nothing else to identify its subscription.
 */
#include "app/realtime/subscribe_args.h"

#include <array>
#include <exception>
#include <utility>

#include "common/ascii_case.h"
#include "common/codec/utf8.h"
#include "common/float_text.h"
#include "zir/instruments/instrument_lookups.h"
#include "zir/market/futures_symbols.h"
#include "zir/toolserver/symbol_lookup.h"

namespace quenlor::app {
namespace subscribe_args_detail {

// The result is a view, so the text passed in must outlive it.
std::string_view trimmed(std::string_view text) { return codec::trim_unicode_white_space(text); }

// Missing and blank text both give the fallback: a currency of "  " becomes "USD".
std::string trimmed_or(const std::optional<std::string>& text, std::string_view fallback) {
  if (!text) return std::string(fallback);
  const std::string_view t = trimmed(*text);
  return t.empty() ? std::string(fallback) : std::string(t);
}

// The position is the wire value: tws_sec_type_named returns index + 1, so STK at 0 is 1 and FIGI
// at 13 is 14. Inserting or reordering names changes the type sent for those after them.
constexpr std::array<std::string_view, 14> kSecTypes = {"STK", "OPT",  "FUT", "CONTFUT", "FOP",   "BAG",    "CASH",
                                                        "IND", "FUND", "WAR", "CFD",     "CMDTY", "CRYPTO", "FIGI"};

struct TickKind {
  std::string_view spelling;
  std::string_view sent;
};
// Spellings are compared exactly, so "LAST" is accepted but "last" is not. The second column is
// what goes into the command.
constexpr std::array<TickKind, 11> kTickKinds = {{{"Last", "Last"},
                                                  {"LAST", "Last"},
                                                  {"BidAsk", "BidAsk"},
                                                  {"BIDASK", "BidAsk"},
                                                  {"BID_ASK", "BidAsk"},
                                                  {"AllLast", "AllLast"},
                                                  {"ALLLAST", "AllLast"},
                                                  {"ALL_LAST", "AllLast"},
                                                  {"MidPoint", "MidPoint"},
                                                  {"MIDPOINT", "MidPoint"},
                                                  {"MID_POINT", "MidPoint"}}};

bool blank(const std::optional<std::string>& text) { return !text || trimmed(*text).empty(); }

}  // namespace subscribe_args_detail

using namespace subscribe_args_detail;

// Filled by position: four of the five fields are optional strings, so a swapped pair would still
// compile. Keep this order equal to the declaration of TickFuturesTerms.
TickFuturesTerms tick_futures_terms(const zir::FuturesMeta& meta) {
  return {meta.multiplier, meta.symbol, meta.exchange, meta.trading_class, meta.last_trade_date_or_contract_month};
}

zir::FuturesMeta futures_meta_of(const TickFuturesTerms& terms) {
  zir::FuturesMeta meta;
  meta.multiplier = terms.multiplier;
  meta.symbol = terms.symbol;
  meta.exchange = terms.exchange;
  meta.trading_class = terms.trading_class;
  meta.last_trade_date_or_contract_month = terms.last_trade_date_or_contract_month;
  return meta;
}

std::optional<std::int8_t> tws_sec_type_named(std::string_view name) {
  for (std::size_t i = 0; i < kSecTypes.size(); ++i) {
    if (kSecTypes[i] == name) return static_cast<std::int8_t>(i + 1);
  }
  return std::nullopt;
}

std::optional<std::string_view> tws_tick_kind_named(std::string_view name) {
  for (const TickKind& kind : kTickKinds) {
    if (kind.spelling == name) return kind.sent;
  }
  return std::nullopt;
}

// An unknown text is no error: "hk" in lower case also ends at 11.
std::uint8_t futu_quote_market(std::string_view market) {
  if (market == "HK") return 1;
  if (market == "CNSH") return 21;
  if (market == "CNSZ") return 22;
  if (market == "SG") return 31;
  if (market == "JP") return 41;
  return 11;
}

Result<CanonicalTwsTickArgs, std::string> canonical_tws_tick_args(const SubscribeArgs& args) {
  const std::string symbol(args.symbol ? trimmed(*args.symbol) : std::string_view());
  if (!zir::is_futures_display_symbol(symbol)) return CanonicalTwsTickArgs{args, std::nullopt};
  // A placeholder, declared out here because the resolved ticker is needed after the try block.
  zir::Ticker resolved = zir::Ticker::symbol("");
  try {
    resolved = zir::toolserver::resolve_ticker_for_provider("tws", symbol);
  } catch (const std::exception& e) {
    // The resolver reports failure by throwing; it is turned into a value here because callers
    // expect a Result.
    return std::string(e.what());
  }
  // Listed terms win over synthesized ones. They are copied, since this function later moves them
  // into its result. Neither source may have any, which is checked further down.
  std::optional<zir::FuturesMeta> meta;
  if (const zir::FuturesMeta* listed = zir::futures_meta(resolved)) {
    meta = *listed;
  } else {
    meta = zir::synthesized_futures_meta(resolved);
  }
  // Points into resolved, which therefore has to stay alive and unassigned until the fields are
  // copied out.
  const zir::IbContract* contract = resolved.if_ib_contract();
  if (contract == nullptr) return "No resolved IB futures contract for tick subscription '" + symbol + "'";
  // Only FUT itself passes, in any case; CONTFUT, though a name the payload accepts, is refused
  // here.
  if (!ascii_iequals(contract->security_type, "FUT")) {
    return "Tick subscription '" + symbol + "' requires a dated FUT contract";
  }
  if (!meta) return "Missing IB futures metadata for tick subscription '" + symbol + "'";
  if (blank(meta->symbol)) return "Missing IB futures symbol for tick subscription '" + symbol + "'";
  const std::string venue = !blank(meta->exchange) ? *meta->exchange : contract->primary_exchange;
  // SMART is IB's order routing and not a place of listing, so it cannot stand as the venue of a
  // dated contract.
  if (venue.empty() || ascii_iequals(venue, "smart")) {
    return "Missing IB futures venue for tick subscription '" + symbol + "'";
  }
  // The terms are moved out of meta here, so the lines below must read out.meta. Fields not
  // overwritten, such as the subscription id and tick type, stay as requested.
  CanonicalTwsTickArgs out{args, std::move(meta)};
  out.args.con_id = contract->contract_id;
  out.args.symbol = *out.meta->symbol;
  out.args.sec_type = contract->security_type;
  out.args.currency = contract->currency;
  out.args.exchange = venue;
  // The caller's primary exchange belonged to the request before the rewrite; once cleared, the
  // payload sends it as empty text.
  out.args.primary_exchange.reset();
  return out;
}

// Checks run in the order symbol, security type, tick kind, and the first failure is the one
// reported.
Result<CommandBytes, std::string> tws_tick_subscription_payload(std::int32_t req_id, const SubscribeArgs& args,
                                                                const std::optional<zir::FuturesMeta>& meta) {
  TwsTickContract contract;
  contract.symbol = args.symbol ? std::string(trimmed(*args.symbol)) : std::string();
  if (contract.symbol.empty()) return std::string("symbol is required for TWS subscriptions");
  // The default applies only to a missing value. Unlike currency and exchange, a blank one stays
  // empty, matches no name and fails; the tick kind below behaves the same way.
  const std::string sec_type = args.sec_type ? std::string(trimmed(*args.sec_type)) : std::string("STK");
  const std::optional<std::int8_t> sec_value = tws_sec_type_named(sec_type);
  if (!sec_value) return "Unsupported secType for TWS subscription: " + sec_type;
  contract.sec_type = *sec_value;
  contract.currency = trimmed_or(args.currency, "USD");
  contract.exchange = trimmed_or(args.exchange, "SMART");
  contract.primary_exchange = args.primary_exchange ? std::string(trimmed(*args.primary_exchange)) : std::string();
  const std::string tick = args.tick_type ? std::string(trimmed(*args.tick_type)) : std::string("Last");
  const std::optional<std::string_view> sent = tws_tick_kind_named(tick);
  if (!sent) return "Unsupported tickType for TWS subscription: " + tick;
  contract.conid = args.con_id && *args.con_id >= 0 ? *args.con_id : 0;
  if (meta) {
    // Depends on the contract id set just above, so that assignment must come first.
    if (const auto month = meta->ib_last_trade_date_or_contract_month(contract.conid)) {
      contract.last_trade_date_or_contract_month = std::string(*month);
    }
    if (meta->trading_class && !meta->trading_class->empty()) contract.trading_class = *meta->trading_class;
    if (meta->multiplier) {
      std::string text;
      append_plain_float_text(text, *meta->multiplier);
      contract.multiplier = std::move(text);
    }
  }
  CommandBytes bytes = tws_tick_by_tick_command(req_id, contract, *sent);
  auto checked = check_bridge_command(BridgeSchema::Tws, {bytes.data(), bytes.size()});
  if (!checked) return "Invalid TWS tick subscription payload: " + checked.error();
  return bytes;
}

CommandBytes tws_tick_cancel_command(std::int32_t req_id) {
  return tws_plain_command(tws_cmd_type::kCancelTickByTickData, req_id);
}

// Code and market are not trimmed, unlike the TWS fields: " HK" matches no market and is sent as
// 11.
Result<CommandBytes, std::string> futu_rt_subscription_command(std::int32_t req_id, const SubscribeArgs& args) {
  if (!args.futu_code) return std::string("futu_code is required for Futu subscriptions");
  const std::uint8_t market = futu_quote_market(args.futu_market ? std::string_view(*args.futu_market) : "US");
  return futu_sub_quote_command(req_id, market, *args.futu_code, kFutuRtSubType);
}

}  // namespace quenlor::app
