/*
 * Turns the JSON that TWS sends through the bridge into broker records: orders, executions,
 * commissions, positions, exchange rates and account values, and matches command replies to their
 * order. The small helpers at the top fetch members by type and filter prices and currency codes,
 * and the parsers are built from them. A missing identity gives an empty result, while a missing
 * detail leaves a field unset or at a default. Account figures depend on
 * tws_base_currency_section, which picks the one currency section the other account functions read
 * from.
 */
#include "zir/bridge/tws/tws_broker_replies.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "common/ascii_case.h"
#include "common/codec/json_value_codec.h"
#include "zir/bridge/text_frames.h"
#include "zir/bridge/tws/tws_contract.h"
#include "zir/broker/broker_record_rules.h"
#include "zir/broker/order_tag.h"
#include "zir/instruments/currency_timezone.h"
#include "zir/market/text_rules.h"

namespace zir {
namespace {

using quenlor::codec::JsonValue;

// An exclusive bound: a working price at or above it counts as no price, and a commission of that
// magnitude as no commission.
constexpr double kPriceCeiling = 1e100;
// Positions whose size does not exceed this, long or short, are left out as flat.
constexpr double kQtyEpsilon = 2.220446049250313e-16;

// Gives null for a value that is not an object, so lookups can be tried on any node. The pointer
// refers into `value` and must not outlive it.
const JsonValue* member(const JsonValue& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

const JsonValue* object_member(const JsonValue& value, std::string_view key) {
  const JsonValue* found = member(value, key);
  return found != nullptr && found->is_object() ? found : nullptr;
}

bool valid_working_price(double value) { return std::isfinite(value) && value > 0 && value < kPriceCeiling; }

// A currency written any way as its three-letter code, or nothing.
std::optional<std::string> currency_code(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Trimming and upper-casing come before the check because is_currency_code accepts capitals
  // only: " usd " becomes "USD" and passes.
  std::string code = quenlor::ascii_upper(bridge::trim_unicode_space(*text));
  if (!is_currency_code(code)) return std::nullopt;
  return code;
}

// The price test applies to the first key that reads as a number, not to each key in turn. With
// lmtPrice 0 and limitPrice 5 the result is nothing.
std::optional<double> valid_price_of(const JsonValue& order, std::initializer_list<std::string_view> keys) {
  const std::optional<double> price = json_number(order, keys);
  if (!price || !valid_working_price(*price)) return std::nullopt;
  return price;
}

std::optional<double> working_price(const JsonValue& order) {
  const std::string type = quenlor::ascii_upper(bridge::trim_unicode_space(json_string(order, {"orderType", "order_type"}).value_or("")));
  // Stop orders report their trigger price first. The limit price is a separate second lookup, so
  // it is also reached when the trigger is present but is no valid price, such as 0.
  if (type == "STP" || type == "STOP" || type == "STP LMT" || type == "STOP LIMIT") {
    if (std::optional<double> stop = valid_price_of(order, {"auxPrice", "stopPrice"})) return stop;
    return valid_price_of(order, {"lmtPrice", "limitPrice"});
  }
  if (type == "LMT" || type == "LIMIT") return valid_price_of(order, {"lmtPrice", "limitPrice"});
  if (type == "TRAIL" || type == "TRAIL LIMIT") return valid_price_of(order, {"trailStopPrice", "stopPrice"});
  // Market order types have no working price, whatever price members the order carries.
  if (type == "MKT" || type == "MOC" || type == "MOO" || type == "MTL" || type == "MARKET") return std::nullopt;
  // An unlisted or missing type takes the limit price before the stop price.
  return valid_price_of(order, {"lmtPrice", "limitPrice", "auxPrice", "stopPrice"});
}

// Milliseconds since 1970 as an instant (floor division), or nothing when
// the calendar cannot hold it.
std::optional<UtcDateTime> instant_from_millis(std::int64_t millis) {
  std::int64_t seconds = millis / 1000;
  std::int64_t rest = millis % 1000;
  // Integer division rounds toward zero, so times before 1970 need a correction: -1 ms gives
  // seconds 0 and rest -1, which becomes second -1 plus 999 ms.
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  const std::optional<UtcDateTime> whole = utc_from_unix_seconds(seconds);
  if (!whole) return std::nullopt;
  return *whole + std::chrono::milliseconds(rest);
}

}  // namespace

// Letters are ASCII capitals only, so "usd" fails here, and so does the section name "BASE" with
// its four letters.
bool is_currency_code(std::string_view text) noexcept {
  return text.size() == 3 && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::optional<double> json_number(const JsonValue& value, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (std::optional<double> number = json_f64(value, key)) return number;
  }
  return std::nullopt;
}

// ---- orders

std::optional<BrokerSide> parse_tws_side(std::string_view text) {
  // Order actions and execution sides both come through here, hence the two spellings of each
  // direction. An unknown word leaves the record's side unset.
  const std::string side = quenlor::ascii_upper(bridge::trim_unicode_space(text));
  if (side == "BUY" || side == "BOT") return BrokerSide::Buy;
  if (side == "SELL" || side == "SLD") return BrokerSide::Sell;
  if (side == "SSHORT") return BrokerSide::Short;
  return std::nullopt;
}

std::optional<Ticker> tws_ticker_from_contract(const JsonValue& contract) {
  const std::optional<std::string> symbol = json_string(contract, {"symbol"});
  if (!symbol) return std::nullopt;
  // A contract id that is missing, unreadable or not positive falls back to a ticker made of the
  // symbol alone. Only a positive id yields a full contract, with "STK" and "SMART" filling in a
  // missing type and exchange.
  const std::int64_t conid = json_i64(contract, {"conId", "conid"}).value_or(0);
  if (conid <= 0) return Ticker::symbol(*symbol);
  return Ticker(IbContract{*symbol, conid, json_string(contract, {"secType", "securityType"}).value_or("STK"),
                           json_string(contract, {"primaryExchange", "exchange"}).value_or("SMART"),
                           json_string(contract, {"currency"}).value_or(""), std::nullopt});
}

std::optional<BrokerOrder> parse_tws_order(const JsonValue& event) {
  // The order's fields may sit in an "order" member or directly in the event; `order` refers to
  // whichever applies, so the reads below serve both shapes.
  const JsonValue* wrapped = object_member(event, "order");
  const JsonValue& order = wrapped != nullptr ? *wrapped : event;
  BrokerOrder out;
  // The event's own id wins over the one inside the order. Numeric ids go through an integer, so 7
  // and "+7" both become "7" and compare equal as texts; only an id that is no integer is kept as
  // written.
  if (std::optional<std::int64_t> id = json_i64(event, {"orderId"})) {
    out.order_id = std::to_string(*id);
  } else if (std::optional<std::int64_t> inner = json_i64(order, {"orderId"})) {
    out.order_id = std::to_string(*inner);
  } else if (std::optional<std::string> text = json_string(order, {"orderId"}); text && !text->empty()) {
    // An empty id names no order: the book finds every record by its id.
    out.order_id = std::move(*text);
  } else {
    return std::nullopt;
  }
  if (const JsonValue* contract = object_member(event, "contract")) out.ticker = tws_ticker_from_contract(*contract);
  out.account = json_string(order, {"account"});
  if (std::optional<std::string> action = json_string(order, {"action"})) out.side = parse_tws_side(*action);
  out.qty = json_number(order, {"totalQuantity", "qty"}).value_or(0.0);
  out.filled_qty = json_number(order, {"filledQuantity", "filledQty"}).value_or(0.0);
  out.limit_price = working_price(order);
  const JsonValue* state = object_member(event, "orderState");
  // The status is read from "orderState" alone. Without one, the word "Unknown" goes through the
  // same vendor mapping as a real status.
  const std::optional<std::string> status =
      state != nullptr ? json_string(*state, {"status", "completedStatus"}) : std::nullopt;
  out.status = broker_order_status_from_vendor(status.value_or("Unknown"));
  out.order_ref = json_string(order, {"orderRef", "order_ref"});
  // The reference is kept as text in any case; the reason is set only when it parses as an order
  // tag.
  if (out.order_ref) {
    if (std::optional<OrderTag> tag = parse_order_tag(*out.order_ref)) out.reason = tag->reason;
  }
  // Empty text leaves the rejection reason unset, which lets parse_tws_completed_order put the
  // completion text there.
  if (state != nullptr) {
    if (std::optional<std::string> held = json_string(*state, {"whyHeld", "warningText", "advancedError"});
        held && !held->empty()) {
      out.rejection_reason = std::move(held);
    }
  }
  // The whole event is kept, not just the order part, so contract and state stay available.
  out.raw = RawJson(event);
  return out;
}

std::optional<BrokerOrder> parse_tws_completed_order(const JsonValue& event) {
  const JsonValue* wrapped = object_member(event, "order");
  const JsonValue& order = wrapped != nullptr ? *wrapped : event;
  std::string identity;
  std::optional<std::int64_t> id = json_i64(event, {"orderId"});
  if (!id) id = json_i64(order, {"orderId"});
  // An order id of 0 or less does not identify a completed order, so the permanent id takes its
  // place, with a prefix that keeps it apart from ordinary ids: orderId 0 with permId 77 becomes
  // "perm-77".
  if (id && *id > 0) {
    identity = std::to_string(*id);
  } else {
    std::optional<std::int64_t> perm = json_i64(event, {"permId"});
    if (!perm) perm = json_i64(order, {"permId"});
    if (!perm || *perm <= 0) return std::nullopt;
    identity = "perm-" + std::to_string(*perm);
  }
  std::optional<BrokerOrder> read = parse_tws_order(event);
  if (!read) return std::nullopt;
  BrokerOrder out = std::move(*read);
  // This replaces the id parse_tws_order chose, which for orderId 0 would be "0" and would be
  // shared by each such order.
  out.order_id = std::move(identity);

  std::optional<std::string> completion;
  if (const JsonValue* state = object_member(event, "orderState")) {
    if (std::optional<std::string> text = json_string(*state, {"completedStatus"})) {
      const std::string_view trimmed = bridge::trim_unicode_space(*text);
      if (!trimmed.empty()) completion = std::string(trimmed);
    }
  }
  // The lower-case copy is for searching only; `completion` keeps the original spelling for the
  // rejection reason.
  const std::string lower = quenlor::ascii_lower(completion.value_or(""));
  // Only a status that does not tell how the order ended is decided from the completion text. A
  // final status already mapped by parse_tws_order stays.
  if (out.status == BrokerOrderStatus::Unknown || out.status == BrokerOrderStatus::PendingSubmit ||
      out.status == BrokerOrderStatus::Submitted) {
    const bool fill = lower.find("fill") != std::string::npos;
    const bool cancel = lower.find("cancel") != std::string::npos;
    // The order of these tests matters. A rejection wins over the rest, and a text with both
    // "fill" and "cancel", such as "Cancelled, filled size: 30", must end as Cancelled although it
    // contains "filled". No matching word, or no text at all, gives Inactive.
    if (lower.find("reject") != std::string::npos) {
      out.status = BrokerOrderStatus::Rejected;
    } else if (fill && !cancel) {
      out.status = BrokerOrderStatus::Filled;
    } else if (cancel || lower.find("expire") != std::string::npos) {
      out.status = BrokerOrderStatus::Cancelled;
    } else {
      out.status = BrokerOrderStatus::Inactive;
    }
  }
  // The size in the text is only a fallback for a filled quantity that was missing or not
  // positive.
  if (out.filled_qty <= 0 && completion) {
    constexpr std::string_view kMarker = "filled size:";
    if (const std::size_t at = lower.find(kMarker); at != std::string::npos) {
      std::size_t begin = at + kMarker.size();
      while (begin < lower.size() && (lower[begin] == ' ' || lower[begin] == '\t' || lower[begin] == '\n' ||
                                      lower[begin] == '\r' || lower[begin] == '\f' || lower[begin] == '\v')) {
        ++begin;
      }
      std::size_t end = begin;
      while (end < lower.size() && ((lower[end] >= '0' && lower[end] <= '9') || lower[end] == '.')) ++end;
      // The scan takes digits and dots together, so a full stop ending the sentence may be
      // included and is cut off next: "Filled Size: 100." gives "100." and then "100", read as
      // 100.
      std::string_view digits(lower.data() + begin, end - begin);
      while (!digits.empty() && digits.back() == '.') digits.remove_suffix(1);
      double filled = 0;
      const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), filled);
      // The whole run must parse, so "1.2.3" sets nothing, and neither does an empty run or a
      // zero.
      if (!digits.empty() && error == std::errc() && stop == digits.data() + digits.size() && std::isfinite(filled) &&
          filled > 0) {
        out.filled_qty = filled;
      }
    }
  }
  // Keeps the total from falling below the filled part: a completed order reported with quantity 0
  // and 100 filled gets quantity 100. With quantity 50 and 30 filled nothing changes.
  if (out.qty < out.filled_qty || (out.qty <= 0 && out.status == BrokerOrderStatus::Filled)) out.qty = out.filled_qty;
  // For an order that did not fill, the completion text serves as the reason, unless the order
  // state already gave one.
  if (out.status != BrokerOrderStatus::Filled && !out.rejection_reason) out.rejection_reason = completion;
  return out;
}

// ---- executions

std::optional<BrokerExecution> parse_tws_execution(const JsonValue& payload) {
  // As with orders, the fields may be wrapped in "execution" or lie directly in the payload. The
  // contract is looked up in the payload in both cases.
  const JsonValue* wrapped = object_member(payload, "execution");
  const JsonValue& execution = wrapped != nullptr ? *wrapped : payload;
  std::optional<std::string> exec_id = json_string(execution, {"execId", "executionId"});
  // An execution needs both its own id and an order id; without either it gives no record.
  // Quantity and price, by contrast, default to 0.
  if (!exec_id) return std::nullopt;
  BrokerExecution out;
  out.execution_id = std::move(*exec_id);
  if (std::optional<std::int64_t> id = json_i64(execution, {"orderId"})) {
    out.order_id = std::to_string(*id);
  } else if (std::optional<std::string> text = json_string(execution, {"orderId"})) {
    out.order_id = std::move(*text);
  } else {
    return std::nullopt;
  }
  if (const JsonValue* contract = object_member(payload, "contract")) out.ticker = tws_ticker_from_contract(*contract);
  if (std::optional<std::string> side = json_string(execution, {"side"})) out.side = parse_tws_side(*side);
  // The first readable key wins, so "shares" is used whenever it is present and "cumQty" only in
  // its absence.
  out.qty = json_number(execution, {"shares", "cumQty", "qty"}).value_or(0.0);
  out.price = json_number(execution, {"price", "avgPrice"}).value_or(0.0);
  out.time = json_string(execution, {"time"});
  out.order_ref = json_string(execution, {"orderRef", "order_ref"});
  out.raw = RawJson(payload);
  return out;
}

std::optional<BrokerCommission> parse_tws_commission(const JsonValue& payload) {
  const std::optional<double> amount = json_f64(payload, "commission");
  // The bound is on the magnitude, so a negative amount is accepted.
  if (!amount || !std::isfinite(*amount) || !(std::fabs(*amount) < kPriceCeiling)) return std::nullopt;
  std::optional<std::string> currency = currency_code(json_string(payload, {"currency"}));
  // An amount without a valid currency code gives no record, since the number alone could not be
  // booked in any currency.
  if (!currency) return std::nullopt;
  return BrokerCommission{*amount, std::move(*currency)};
}

// ---- account updates

std::optional<std::pair<std::string, const JsonValue*>> tws_base_currency_section(const JsonValue& payload) {
  // The section is recognised by the margin keys it contains, whatever their values. With
  // NetLiquidation under "USD" and only CashBalance under "EUR", the result is "USD". The pointer
  // in the pair refers into `payload`.
  if (!payload.is_object()) return std::nullopt;
  std::optional<std::pair<std::string, const JsonValue*>> found;
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    if (!it->is_object() || it.key() == "BASE" || it.key() == "Portfolio") continue;
    bool candidate = false;
    for (const char* key : {"NetLiquidation", "AvailableFunds", "ExcessLiquidity", "EquityWithLoanValue"}) {
      candidate = candidate || it->contains(key);
    }
    if (!candidate) continue;
    // Two candidates make the base currency ambiguous, so the answer is nothing rather than
    // whichever came first.
    if (found) return std::nullopt;
    found.emplace(it.key(), &*it);
  }
  return found;
}

std::optional<double> tws_account_value(const JsonValue& payload, std::string_view capitalised,
                                        std::string_view lower_camel) {
  // A value at the top level wins and needs no base section; the section is searched only when
  // neither spelling reads there.
  if (std::optional<double> top = json_number(payload, {capitalised, lower_camel})) return top;
  const auto section = tws_base_currency_section(payload);
  if (!section) return std::nullopt;
  return json_number(*section->second, {capitalised, lower_camel});
}

std::optional<double> parse_tws_cash_balance(const JsonValue& payload) {
  // The keys are in order of preference: the cash figures come first, and available funds and
  // buying power are used only when none of those reads.
  if (std::optional<double> top = json_number(
          payload, {"TotalCashBalance", "CashBalance", "TotalCashValue", "SettledCash", "AvailableFunds", "BuyingPower"})) {
    return top;
  }
  const auto section = tws_base_currency_section(payload);
  // Without a single base section there is no answer, even if "BASE" holds a cash value.
  if (!section) return std::nullopt;
  if (const JsonValue* base = object_member(payload, "BASE")) {
    if (std::optional<double> value = json_number(*base, {"TotalCashBalance", "CashBalance", "TotalCashValue"})) {
      return value;
    }
  }
  // The section's own figures come last, after the account-wide ones in "BASE".
  return json_number(*section->second, {"TotalCashValue", "SettledCash", "TotalCashBalance", "CashBalance"});
}

// Works in two passes: the first picks one entry for each contract id, the second turns the picked
// entries into positions. A payload without a "Portfolio" object gives an empty list.
std::vector<BrokerPosition> parse_tws_positions(const JsonValue& payload, const std::optional<std::string>& account) {
  const JsonValue* portfolio = object_member(payload, "Portfolio");
  if (portfolio == nullptr) return {};
  // `entry` points into the payload, which outlives this list, and `label` is the entry's key,
  // needed when the contract gives no ticker.
  struct Listed {
    std::string label;
    const JsonValue* entry;
  };
  std::vector<Listed> listed;
  std::unordered_map<std::int64_t, std::size_t> by_contract;
  for (auto it = portfolio->begin(); it != portfolio->end(); ++it) {
    const JsonValue* contract = object_member(*it, "Contract");
    const std::int64_t conid = contract != nullptr ? json_i64(*contract, {"conId", "conid"}).value_or(0) : 0;
    // Entries without a usable contract id cannot be matched with others, so each is kept.
    if (conid <= 0) {
      listed.push_back({it.key(), &*it});
      continue;
    }
    // The map stores the index the entry is about to take in `listed`, so the push below must
    // follow directly for the two to agree.
    const auto [slot, fresh] = by_contract.emplace(conid, listed.size());
    // A repeated contract replaces the earlier entry only if it has a market price and the earlier
    // one has none. It takes over the same slot, so the order of the list holds and the stored
    // index stays right.
    if (fresh) {
      listed.push_back({it.key(), &*it});
    } else if (json_f64(*it, "MarketPrice") && !json_f64(*listed[slot->second].entry, "MarketPrice")) {
      listed[slot->second] = {it.key(), &*it};
    }
  }
  std::vector<BrokerPosition> out;
  for (const Listed& item : listed) {
    const JsonValue& entry = *item.entry;
    const std::optional<double> qty = json_number(entry, {"Position", "position"});
    // Skips an entry whose quantity is missing, unreadable or practically zero. The sign is kept
    // for the rest, so short positions stay negative.
    if (!qty || !(std::fabs(*qty) > kQtyEpsilon)) continue;
    BrokerPosition position;
    const JsonValue* contract = object_member(entry, "Contract");
    std::optional<Ticker> ticker = contract != nullptr ? tws_ticker_from_contract(*contract) : std::nullopt;
    if (!ticker) {
      // The symbol is the part of the label before the first comma: "ABC, STK" gives "ABC".
      // Without a comma, find returns npos and substr takes the whole label.
      const std::string_view label = std::string_view(item.label).substr(0, item.label.find(','));
      ticker = Ticker::symbol(std::string(bridge::trim_unicode_space(label)));
    }
    position.ticker = std::move(*ticker);
    position.qty = *qty;
    position.currency = currency_code(json_string(entry, {"Currency", "currency"}));
    // Needs the ticker set above. The entry's own currency wins, then the instrument's, and the
    // profit currency below falls back on whichever was chosen.
    if (!position.currency) position.currency = instrument_currency(position.ticker);
    position.pnl_currency = currency_code(json_string(entry, {"PnLCurrency", "pnlCurrency", "pnl_currency"}));
    if (!position.pnl_currency) position.pnl_currency = position.currency;
    double avg_cost = json_number(entry, {"AverageCost", "avgCost", "average_cost"}).value_or(0.0);
    if (contract != nullptr) {
      if (std::optional<double> multiplier = json_f64(*contract, "multiplier");
          multiplier && std::isfinite(*multiplier) && *multiplier > 0) {
        // Brings the cost from one contract to one unit: an average cost of 500 with multiplier
        // 100 becomes 5. A missing, zero or negative multiplier leaves it as reported.
        avg_cost /= *multiplier;
      }
    }
    position.avg_cost = avg_cost;
    position.market_value = json_number(entry, {"MarketValue", "marketValue"});
    position.market_price = json_number(entry, {"MarketPrice", "marketPrice"});
    position.unrealized_pnl = json_number(entry, {"UnrealizedPNL", "unrealizedPNL"});
    position.realized_pnl = json_number(entry, {"RealizedPNL", "realizedPNL"});
    position.account = account;
    position.adopted = true;
    position.raw = RawJson(entry);
    out.push_back(std::move(position));
  }
  return out;
}

std::vector<BrokerFxRate> parse_tws_fx_rates(const JsonValue& payload, std::string_view base) {
  std::vector<BrokerFxRate> out;
  if (!payload.is_object()) return out;
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    // Only keys shaped like a currency code count, which also leaves out "BASE" and "Portfolio".
    // The base currency needs no rate against itself.
    if (!is_currency_code(it.key()) || !it->is_object() || it.key() == base) continue;
    const std::optional<double> rate = json_f64(*it, "ExchangeRate");
    if (!rate || !std::isfinite(*rate) || *rate <= 0) continue;
    const JsonValue* as_of = member(*it, "ExchangeRateAsOf");
    // A rate without a time is dropped, and the time must be a JSON integer; unlike the other
    // numbers here, a text is not read.
    if (as_of == nullptr || !as_of->is_number_integer()) continue;
    std::int64_t millis = 0;
    if (as_of->is_number_unsigned()) {
      const auto value = as_of->get<std::uint64_t>();
      // Checked before the cast, which would turn a larger value into a negative time.
      if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) continue;
      millis = static_cast<std::int64_t>(value);
    } else {
      millis = as_of->get<std::int64_t>();
    }
    const std::optional<UtcDateTime> time = instant_from_millis(millis);
    if (!time) continue;
    out.push_back(BrokerFxRate{std::string(base), it.key(), *rate, "accountUpdates.ExchangeRate", *time});
  }
  sort_fx_rates(out);
  return out;
}

// Nothing means the update can be used; otherwise the text says why not. The account is checked
// first, so that values of another account are never judged for completeness.
std::optional<std::string> account_update_skip_reason(const JsonValue& payload, const std::string& account) {
  const std::optional<std::string> own = json_string(payload, {"account", "Account", "AccountCode"});
  if (!own) return "Runtime error: TWS account update for " + account + " did not identify its account";
  if (!instruments_text::equals_ignoring_ascii_case(bridge::trim_unicode_space(*own), bridge::trim_unicode_space(account))) {
    return "Runtime error: TWS account update belongs to " + *own + ", not the requested account " + account;
  }
  // A boolean "DownloadComplete" settles the matter alone: true accepts the update without looking
  // at the values. The checks below infer completeness only when the flag is absent or of another
  // type.
  if (const JsonValue* done = member(payload, "DownloadComplete"); done != nullptr && done->is_boolean()) {
    if (done->get<bool>()) return std::nullopt;
    return std::string("account window download still in progress");
  }
  if (const JsonValue* time = member(payload, "Time"); time == nullptr || !time->is_string()) {
    return std::string("account values not yet downloaded (no account time marker)");
  }
  const auto section = tws_base_currency_section(payload);
  if (!section) return std::string("base-currency margin values not yet downloaded");
  // The section may have been recognised by a single key, perhaps EquityWithLoanValue alone, so
  // each of these three must still be present as a number. The text names the gap, as in "USD
  // AvailableFunds not yet downloaded".
  for (const char* key : {"NetLiquidation", "AvailableFunds", "ExcessLiquidity"}) {
    if (!json_f64(*section->second, key)) return section->first + " " + key + " not yet downloaded";
  }
  if (!parse_tws_cash_balance(payload)) return std::string("account-wide cash not yet downloaded");
  return std::nullopt;
}

// Takes what is there and leaves the rest unset. It does not judge whether the download is
// complete; account_update_skip_reason does that.
BrokerAccountSnapshot account_snapshot_values(const JsonValue& payload) {
  BrokerAccountSnapshot out;
  out.cash_balance = parse_tws_cash_balance(payload);
  // The three profit figures are read at the top level only, while the margin figures below may
  // also come from the base section.
  out.daily_pnl = json_number(payload, {"DailyPnL", "dailyPnL"});
  out.unrealized_pnl = json_number(payload, {"UnrealizedPnL", "unrealizedPnL"});
  out.realized_pnl = json_number(payload, {"RealizedPnL", "realizedPnL"});
  out.gross_position_value = tws_account_value(payload, "GrossPositionValue", "grossPositionValue");
  out.available_funds = tws_account_value(payload, "AvailableFunds", "availableFunds");
  out.excess_liquidity = tws_account_value(payload, "ExcessLiquidity", "excessLiquidity");
  // Currency and exchange rates are set together or not at all, since the rates are relative to
  // that currency.
  if (const auto section = tws_base_currency_section(payload)) {
    out.currency = section->first;
    out.fx_rates = parse_tws_fx_rates(payload, section->first);
  }
  return out;
}

// ---- contract details

std::optional<double> parse_min_tick(std::string_view reply) {
  JsonValue value;
  try {
    value = quenlor::codec::read_json_text<JsonValue>(reply);
  } catch (const quenlor::codec::CodecError&) {
    return std::nullopt;
  }
  if (!value.is_array()) return std::nullopt;
  for (const JsonValue& element : value) {
    const JsonValue* tick = member(element, "MinTick");
    if (tick == nullptr) tick = member(element, "minTick");
    // Only a JSON number above 0 counts. An element without one is passed over, and the first that
    // qualifies decides.
    if (tick != nullptr && tick->is_number()) {
      const double number = tick->get<double>();
      if (number > 0) return number;
    }
  }
  return std::nullopt;
}

// Looks for contradictions, not confirmation: missing fields do not count against an element, and
// an empty array gives true. One conflicting element is enough for false, as is a reply that is
// not a JSON array.
bool contract_details_for(std::string_view reply, std::string_view symbol, std::int64_t conid) {
  JsonValue value;
  try {
    value = quenlor::codec::read_json_text<JsonValue>(reply);
  } catch (const quenlor::codec::CodecError&) {
    return false;
  }
  if (!value.is_array()) return false;
  for (const JsonValue& element : value) {
    // A `conid` of 0 means no id is known, which turns this check off and leaves the symbol to
    // decide.
    if (const JsonValue* id = member(element, "ConId");
        conid != 0 && id != nullptr && id->is_number_integer() && id->get<std::int64_t>() != conid) {
      return false;
    }
    if (const JsonValue* named = member(element, "Symbol");
        named != nullptr && named->is_string() &&
        !quenlor::ascii_iequals(named->get_ref<const std::string&>(), symbol)) {
      return false;
    }
  }
  return true;
}

// ---- order command replies

std::optional<std::int64_t> correlated_order_id(const JsonValue& reply, std::string_view event, std::int32_t req_id,
                                                std::optional<std::int64_t> expected) {
  const JsonValue* name = member(reply, "event");
  if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>() != event) return std::nullopt;
  // Comparing optionals makes a reply without a readable reqId unequal, so it is refused like one
  // with a different id.
  if (json_i64(reply, {"reqId"}) != std::optional<std::int64_t>(req_id)) return std::nullopt;
  const std::optional<std::int64_t> order_id = json_i64(reply, {"orderId"});
  if (!order_id || *order_id < 1) return std::nullopt;
  // With no expected id any positive one is accepted, which suits a caller that learns the id from
  // this reply.
  if (expected && *order_id != *expected) return std::nullopt;
  return order_id;
}

std::optional<std::string> order_rejection(const JsonValue& event, std::int64_t order_id) {
  const JsonValue* name = member(event, "event");
  if (name == nullptr || !name->is_string() || name->get_ref<const std::string&>() != "error") return std::nullopt;
  // Here the request id member carries the order id, under either name; an error for another
  // request is not about this order.
  if (json_i64(event, {"reqId", "id"}) != std::optional<std::int64_t>(order_id)) return std::nullopt;
  // A rejection must be certain: an order taken for rejected is booked as
  // never placed, and one that is in fact working could then fill unseen.
  // So an error without a code is none, and neither are the codes the
  // bridge itself does not count as rejections (notices about connectivity
  // and data farms, answers to a modify or cancel, a cancel confirmed), nor
  // 404, an order held while the shares to sell short are located, nor
  // 10349, the broker setting a missing time in force from the account's
  // order preset (the order goes on working, and fills).
  const std::optional<std::int64_t> code = json_i64(event, {"errorCode", "code"});
  // Any code not listed counts as a rejection: 201 does, while 2104 falls in the 2100 to 2200
  // range and does not.
  if (!code || (*code >= 104 && *code <= 108) || *code == 202 || *code == 399 || *code == 404 ||
      (*code >= 1100 && *code <= 1102) || (*code >= 2100 && *code <= 2200) || *code == 10147 || *code == 10148 ||
      *code == 10349) {
    return std::nullopt;
  }
  // The text always carries the order id and code, so it stays useful with the default message:
  // "TWS order 7: code 201: order rejected".
  const std::string message = json_string(event, {"error", "errorMsg", "message"}).value_or("order rejected");
  return "TWS order " + std::to_string(order_id) + ": code " + std::to_string(*code) + ": " + message;
}

}  // namespace zir
