/*
 * Replays a run's fills into one position book per key and words the newly recorded ones as
 * alerts. fill_events drives this: PositionKeys first gives each fill a book, then one loop
 * applies the fills in order, and those NewFills recognises become events, merged by order.
 * fill_alert then words one event without looking at the books again. Keys and currencies travel
 * as views into the fills or into CallTexts, so both must outlive the books; an event owns copies.
 * Fills must come in the order they took effect, since each result depends on the book before it.
 */
#include "app/trade_alerts/fill_alerts.h"

#include "app/trade_alerts/alert_text.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <date/tz.h>

#include "zir/instruments/instrument_lookups.h"
#include "zir/market/utc_time.h"

namespace quenlor::app::trade_alerts {
namespace {

using text::is_space;
using text::replaced;
using text::trimmed;

// Sums of fractional quantities often miss zero in binary: 0.1 + 0.2 - 0.3 leaves about 5.6e-17.
// Anything up to this bound therefore counts as flat.
constexpr double kZero = 1e-9;

bool is_zero(double value) { return std::fabs(value) <= kZero; }

bool blank(const std::optional<std::string>& text) { return !text || trimmed(*text).empty(); }

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Fixed notation as the number formatting of the alerts writes it; NaN and
// the infinities have their own words.
std::string fixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

bool negative_side(zir::BrokerSide side) { return side == zir::BrokerSide::Sell || side == zir::BrokerSide::Short; }

// Zero counts as positive, so fill_events rules out zero quantities with is_zero before it
// compares signs.
double sign_of(double value) { return value < 0 ? -1.0 : 1.0; }

struct PositionBook {
  double qty = 0;
  double avg_price = 0;
  double open_commission = 0;
};

struct Words {
  const char* written;
  const char* spoken;
};

Words side_words(zir::BrokerSide side) {
  switch (side) {
    case zir::BrokerSide::Buy: return {"Bought", "bought"};
    case zir::BrokerSide::Sell: return {"Sold", "sold"};
    case zir::BrokerSide::Short: return {"Sold short", "sold short"};
    case zir::BrokerSide::Cover: return {"Bought to cover", "bought to cover"};
  }
  return {"Bought", "bought"};
}

// The table holds capital letters only, which works because fill_events upper-cases an event's
// currency. A code it lacks, such as AUD, is spoken as written.
std::string spoken_currency(const std::optional<std::string>& currency) {
  if (!currency) return "";
  if (currency->size() == 3) {
    static const std::map<std::string, std::string, std::less<>> names = {
        {"USD", "US dollars"}, {"HKD", "Hong Kong dollars"}, {"CNH", "yuan"}, {"CNY", "yuan"},
        {"EUR", "euros"},      {"GBP", "pounds"},            {"JPY", "yen"}};
    if (const auto found = names.find(*currency); found != names.end()) return found->second;
  }
  return *currency;
}

std::string single_spaced(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_space(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_space(text[at])) ++at;
    if (at > start) {
      if (!out.empty()) out += ' ';
      out.append(text.substr(start, at - start));
    }
  }
  return out;
}

// Tries RFC 3339 first, then a local time followed by a zone name. Whatever cannot be read gives
// nothing, which fill_is_stale takes as not stale, so an odd time does not hold an alert back.
std::optional<std::chrono::sys_seconds> read_fill_time(std::string_view text) {
  text = trimmed(text);
  if (const auto rfc = zir::parse_rfc3339(text)) return std::chrono::floor<std::chrono::seconds>(*rfc);
  // The last space parts the zone from the time, because the time has a space of its own.
  const std::size_t space = text.rfind(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string zone_name(text.substr(space + 1));
  const std::string local_text(trimmed(text.substr(0, space)));
  const date::time_zone* zone = nullptr;
  try {
    zone = date::locate_zone(zone_name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // "YYYYMMDD HH:MM:SS" exactly: the date library reads the seconds as a
  // floating value, and a long run of digits there overflows into NaN.
  static constexpr std::string_view kShape = "dddddddd dd:dd:dd";
  if (local_text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = local_text[i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return std::nullopt;
  }
  std::istringstream in(local_text);
  date::local_seconds local;
  in >> date::parse("%Y%m%d %H:%M:%S", local);
  if (in.fail()) return std::nullopt;
  // The whole text must be the pattern: nothing may follow it.
  if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  const date::local_info info = zone->get_info(local);
  switch (info.result) {
    case date::local_info::unique: return std::chrono::sys_seconds(local.time_since_epoch() - info.first.offset);
    // When clocks go back an hour the same local time occurs twice. In New York 01:30 is then
    // 05:30 UTC under the offset of -4 hours and 06:30 UTC under -5, and 05:30 is taken.
    case date::local_info::ambiguous: {
      // The earlier instant is the one under the offset before the change.
      const auto first = std::chrono::sys_seconds(local.time_since_epoch() - info.first.offset);
      const auto second = std::chrono::sys_seconds(local.time_since_epoch() - info.second.offset);
      return std::min(first, second);
    }
    default: return std::nullopt;  // a local time that does not exist there
  }
}

}  // namespace

std::string_view severity_text(AlertSeverity severity) noexcept {
  switch (severity) {
    case AlertSeverity::Success: return "success";
    case AlertSeverity::Warning: return "warning";
    case AlertSeverity::Danger: return "danger";
  }
  return "success";
}

std::string fill_symbol(const zir::LiveFillRecord& fill) {
  if (!blank(fill.run_symbol)) return std::string(trimmed(*fill.run_symbol));
  return fill.ticker.to_string();
}

std::string broker_root(const zir::LiveFillRecord& fill) {
  if (const zir::IbContract* contract = fill.ticker.if_ib_contract()) return std::string(trimmed(contract->symbol));
  return fill.ticker.to_string();
}

namespace {

// The texts of one call as views into the fills; the few a ticker has to
// compose (a Futu security's "HK.00700") are kept here for the call. A run
// holds thousands of fills and every recording replays them all, so no
// fill costs an allocation unless it is announced.
class CallTexts {
 public:
  // The view stays good while both the ticker and this object live. Only the last case makes a
  // string, and it makes a new one at each call.
  std::string_view ticker_text(const zir::Ticker& ticker) {
    if (const std::string* text = ticker.plain_text()) return *text;
    if (const zir::IbContract* contract = ticker.if_ib_contract()) return contract->symbol;
    composed_.push_back(ticker.to_string());
    return composed_.back();
  }
  std::string_view fill_symbol(const zir::LiveFillRecord& fill) {
    if (!blank(fill.run_symbol)) return trimmed(*fill.run_symbol);
    return ticker_text(fill.ticker);
  }
  std::string_view broker_root(const zir::LiveFillRecord& fill) {
    if (const zir::IbContract* contract = fill.ticker.if_ib_contract()) return trimmed(contract->symbol);
    return ticker_text(fill.ticker);
  }

 private:
  // A deque, because push_back leaves its existing elements where they are. A vector would move
  // the strings as it grows, and views into short ones, whose characters sit inside the string
  // object, would dangle.
  std::deque<std::string> composed_;
};

// Not noexcept on purpose: libstdc++ then keeps each key's hash in its
// node and compares those before the texts, as it does for std::string
// keys; with a noexcept hash it compares every text of a bucket.
struct ViewHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

bool ascii_case_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// The fill's currency as written (upper-cased only for an event): the
// contract's, else the run's; empty for none.
std::string_view currency_source(const zir::LiveFillRecord& fill, const std::optional<std::string>& run_currency) {
  if (const zir::IbContract* contract = fill.ticker.if_ib_contract()) {
    const std::string_view own = trimmed(contract->currency);
    if (!own.empty()) return own;
  }
  return run_currency ? trimmed(*run_currency) : std::string_view();
}

// Amounts in different currencies cannot be added, so a commission counts only when its currency
// is the fill's, or when the fill's is unknown. A 2 USD commission on an HKD fill counts as 0. The
// absolute value makes it a cost whichever sign the record uses.
double commission_of(const zir::LiveFillRecord& fill, std::string_view currency) {
  if (!fill.commission || !std::isfinite(fill.commission->amount)) return 0;
  const std::string& own = fill.commission->currency;
  if (currency.empty() || own == currency || ascii_case_equal(trimmed(own), currency)) {
    return std::fabs(fill.commission->amount);
  }
  return 0;
}

// The new fills, matched by execution id and otherwise by order, quantity,
// price and time. Nearly every fill of a run is not new: a filter on the
// id's last bytes turns most away before any hashing.
class NewFills {
 public:
  // Keeps views of the ids and pointers to the records, so the vector passed in must outlive this
  // object unchanged.
  explicit NewFills(const std::vector<zir::LiveFillRecord>& fills) {
    for (const zir::LiveFillRecord& fill : fills) {
      if (fill.execution_id) {
        executions_.insert(*fill.execution_id);
        filter_.set(filter_bit(*fill.execution_id));
      } else {
        without_id_.push_back(&fill);
      }
    }
  }
  bool empty() const { return executions_.empty() && without_id_.empty(); }
  bool contains(const zir::LiveFillRecord& fill) const {
    if (fill.execution_id) {
      // A clear bit proves the id is not among the new ones; a set bit may be another id's, so the
      // set has the last word.
      return filter_.test(filter_bit(*fill.execution_id)) &&
             executions_.find(std::string_view(*fill.execution_id)) != executions_.end();
    }
    // Reached only without an id; a fill that has one is judged by that alone. Two fills alike in
    // these four fields cannot be told apart.
    for (const zir::LiveFillRecord* candidate : without_id_) {
      if (candidate->order_id == fill.order_id && candidate->qty == fill.qty && candidate->price == fill.price &&
          candidate->time == fill.time) {
        return true;
      }
    }
    return false;
  }

 private:
  // Mixes the length with up to four last bytes, wrapping at 32 bits. Ids sharing length and
  // ending share a bit, which costs only a look-up in the set.
  static std::size_t filter_bit(std::string_view id) {
    std::uint32_t tail = static_cast<std::uint32_t>(id.size());
    for (std::size_t i = id.size() > 4 ? id.size() - 4 : 0; i < id.size(); ++i) {
      tail = tail * 131 + static_cast<unsigned char>(id[i]);
    }
    // The shift leaves the top 10 of 32 bits, 0 to 1023, which are the positions of filter_.
    // Change the shift and the filter's size together.
    return (tail * 2654435761u) >> 22;  // 10 bits
  }
  std::bitset<1024> filter_;
  std::unordered_set<std::string_view, ViewHash, std::equal_to<>> executions_;
  std::vector<const zir::LiveFillRecord*> without_id_;
};

// The books of one call by position key, and each fill's book. A fill with
// a run symbol is keyed by it; one without joins the one run symbol
// recorded for its broker root, when there is exactly one. Each fill is
// hashed once; the roots are collected per key and resolved over the few
// distinct keys.
struct KeyedBook {
  PositionBook book;
  std::string_view key;
  std::string_view root;   // the broker root of the key's run-symbol fills (the first seen)
  bool more_roots = false; // the key's run-symbol fills name other roots too
  bool run_symbol = false; // some fill with a run symbol has this key
  // The point value of the ticker last asked for (a key's fills nearly
  // always share one ticker, and classifying it parses its symbol).
  const zir::Ticker* valued_ticker = nullptr;
  double ticker_multiplier = 1;
};

// multiplier_of, the ticker's part remembered on the book.
double cached_multiplier(const zir::LiveFillRecord& fill, KeyedBook& keyed) {
  // The record's own notional goes first: 2 at 100 with a notional of 10000 gives 10000 / 200 =
  // 50. The absolute value keeps a signed notional from turning a profit into a loss. Missing or
  // unusable numbers fall through to the ticker.
  if (fill.notional && fill.price > 0 && fill.qty > 0 && std::isfinite(*fill.notional)) {
    const double ratio = *fill.notional / (fill.qty * fill.price);
    if (std::isfinite(ratio) && ratio != 0) return std::fabs(ratio);
  }
  if (keyed.valued_ticker == nullptr || !(*keyed.valued_ticker == fill.ticker)) {
    keyed.valued_ticker = &fill.ticker;
    keyed.ticker_multiplier = 1;
    // A ticker that is no future, or a future with no known point value, counts as 1 per unit.
    if (fill.ticker.is_futures()) {
      if (const auto value = zir::point_value(fill.ticker)) keyed.ticker_multiplier = *value;
    }
  }
  return keyed.ticker_multiplier;
}

// Works in two passes: fills with a run symbol first, then the bare ones, whose key depends on
// what the first pass collected over the whole run. A run symbol that comes later can therefore
// decide an earlier bare fill's key.
class PositionKeys {
 public:
  PositionKeys(const std::vector<zir::LiveFillRecord>& fills, CallTexts& texts) {
    of_fill_.resize(fills.size(), nullptr);
    std::vector<std::size_t> bare;
    for (std::size_t i = 0; i < fills.size(); ++i) {
      const zir::LiveFillRecord& fill = fills[i];
      if (blank(fill.run_symbol)) {
        bare.push_back(i);
        continue;
      }
      KeyedBook& entry = entry_of(texts.fill_symbol(fill));
      const std::string_view root = texts.broker_root(fill);
      if (!entry.run_symbol) {
        entry.run_symbol = true;
        entry.root = root;
      } else if (entry.root != root) {
        entry.more_roots = true;
        extra_roots_.emplace_back(root, entry.key);
      }
      of_fill_[i] = &entry;
    }
    if (bare.empty()) return;
    // Root -> its distinct run symbols: the first, and whether there are more.
    struct RootSymbols {
      std::string_view first;
      bool many = false;
    };
    std::unordered_map<std::string_view, RootSymbols, ViewHash, std::equal_to<>> by_root;
    const auto add = [&by_root](std::string_view root, std::string_view key) {
      // try_emplace leaves an existing entry alone; a second, different key for the root then
      // marks it as ambiguous.
      const auto [found, made] = by_root.try_emplace(root, RootSymbols{key, false});
      if (!made && found->second.first != key) found->second.many = true;
    };
    // In the order the run-symbol fills first named them, as a list would.
    for (KeyedBook* entry : order_) {
      if (entry->run_symbol) add(entry->root, entry->key);
    }
    for (const auto& [root, key] : extra_roots_) add(root, key);
    for (std::size_t i : bare) {
      const zir::LiveFillRecord& fill = fills[i];
      const auto found = by_root.find(texts.broker_root(fill));
      // If the fills for root MNQ name only MNQ=F, a bare MNQ fill shares that book. If they name
      // a second symbol too, joining either would be a guess, so the fill is keyed by its ticker's
      // text.
      const std::string_view key =
          found != by_root.end() && !found->second.many ? found->second.first : texts.fill_symbol(fill);
      of_fill_[i] = &entry_of(key);
    }
  }
  KeyedBook& of(std::size_t fill_index) { return *of_fill_[fill_index]; }

 private:
  KeyedBook& entry_of(std::string_view key) {
    const auto [found, made] = books_.try_emplace(key);
    if (made) {
      found->second.key = found->first;
      order_.push_back(&found->second);
    }
    return found->second;
  }

  // order_ and of_fill_ point at the books in here. The pointers stay valid as the map grows,
  // because unordered_map does not move its elements when it rehashes; a flat hash map would break
  // them.
  std::unordered_map<std::string_view, KeyedBook, ViewHash, std::equal_to<>> books_;
  std::vector<KeyedBook*> order_;
  std::vector<std::pair<std::string_view, std::string_view>> extra_roots_;
  std::vector<KeyedBook*> of_fill_;
};

}  // namespace

std::vector<std::string> position_keys(const std::vector<zir::LiveFillRecord>& fills) {
  CallTexts texts;
  PositionKeys keys(fills, texts);
  std::vector<std::string> out;
  out.reserve(fills.size());
  for (std::size_t i = 0; i < fills.size(); ++i) out.emplace_back(keys.of(i).key);
  return out;
}

// A new fill yields an event only if it also occurs in run_fills; one absent from the run's list
// is passed over. When the parts of an order are recorded in separate calls, each call gives its
// own event.
std::vector<FillEvent> fill_events(const std::vector<zir::LiveFillRecord>& run_fills,
                                   const std::vector<zir::LiveFillRecord>& new_fills,
                                   const std::optional<std::string>& currency_argument) {
  CallTexts texts;
  PositionKeys keys(run_fills, texts);
  const NewFills fresh(new_fills);
  std::vector<FillEvent> events;
  for (std::size_t i = 0; i < run_fills.size(); ++i) {
    const zir::LiveFillRecord& fill = run_fills[i];
    KeyedBook& keyed = keys.of(i);
    const std::string_view key = keyed.key;
    const std::string_view currency = currency_source(fill, currency_argument);
    const double commission = commission_of(fill, currency);
    PositionBook& book = keyed.book;
    const double signed_qty = negative_side(fill.side) ? -fill.qty : fill.qty;

    std::optional<double> realized;
    const double prev = book.qty;
    // Skipping a zero quantity also keeps it out of the divisions below. Such a fill may still be
    // announced, with the position unchanged.
    if (is_zero(fill.qty)) {
      // Nothing changes and nothing is realized.
    } else if (!is_zero(prev) && sign_of(prev) != sign_of(signed_qty)) {
      // The fill goes against the position. Long 2 at 100 with 4 of open commission, then sell 3
      // at 110 with commission 3 and multiplier 1: closed is 2, gross 20, open_share 4 and
      // fill_share 2, so 14 is realized. The book is left short 1.
      const double multiplier = cached_multiplier(fill, keyed);
      const double closed = std::min(std::fabs(prev), std::fabs(fill.qty));
      // sign_of(prev) makes a falling price a gain for a short: 1 sold at 50 and covered at 45
      // gives -1 * 1 * (45 - 50) = 5.
      const double gross = multiplier * sign_of(prev) * closed * (fill.price - book.avg_price);
      const double open_share = closed * book.open_commission / std::fabs(prev);
      const double fill_share = commission * closed / std::fabs(fill.qty);
      realized = gross - open_share - fill_share;
      book.open_commission -= open_share;
      book.qty = prev + signed_qty;
      // Clears rounding residue, so that a closed position is exactly 0, as fill_alert's
      // comparison requires, and the next opening starts with no old price or commission.
      if (is_zero(book.qty)) {
        book = PositionBook{};
      } else if (std::fabs(fill.qty) > std::fabs(prev)) {
        // The fill reversed the position: what is left was opened by this fill, at its price and
        // with the rest of its commission, 1 of 3 in the example above. A mere reduction keeps the
        // old average price.
        book.avg_price = fill.price;
        book.open_commission = commission - fill_share;
      }
    } else {
      // Opens or adds. Averaging by absolute quantity serves shorts as well: 1 at 100 and then 3
      // at 104 give (312 + 100) / 4 = 103. From a flat book the result is the fill's own price.
      book.avg_price = (std::fabs(fill.qty) * fill.price + std::fabs(prev) * book.avg_price) /
                       (std::fabs(fill.qty) + std::fabs(prev));
      book.qty = prev + signed_qty;
      book.open_commission += commission;
    }
    const double position_after = book.qty;

    // This test comes after the book has moved; testing earlier would leave old fills out of the
    // replay.
    if (fresh.empty() || !fresh.contains(fill)) continue;
    const auto merged = std::find_if(events.begin(), events.end(), [&](const FillEvent& e) {
      return e.symbol == key && e.side == fill.side && e.order_id == fill.order_id;
    });
    if (merged != events.end()) {
      const double sum = merged->qty + fill.qty;
      // Uses the old merged quantity as a weight, so it must run before merged->qty is replaced: 1
      // at 100 and 3 at 102 give 406 / 4 = 101.5.
      if (sum > 0) merged->price = (fill.qty * fill.price + merged->qty * merged->price) / sum;
      merged->qty = sum;
      // Stays absent while no part realized anything, since fill_alert words an event without a
      // result differently from one with a result of 0.
      if (realized) merged->realized_pnl = merged->realized_pnl ? *merged->realized_pnl + *realized : *realized;
      merged->position_after = position_after;
      if (fill.time) merged->time = fill.time;
      continue;
    }
    // Initialised by position, so the order must follow FillEvent's members.
    events.push_back(FillEvent{realized, std::string(key), fill.order_id,
                               currency.empty() ? std::nullopt : std::optional<std::string>(ascii_upper(currency)),
                               fill.time, fill.qty, fill.price, position_after, fill.paper, fill.side});
  }
  return events;
}

bool fill_is_stale(const std::optional<std::string>& time, std::chrono::system_clock::time_point now) {
  if (!time) return false;
  const auto at = read_fill_time(*time);
  if (!at) return false;
  // Truncated to whole seconds: an age of 900.9 s counts as 900 and is not stale, 901 is. A future
  // time gives a negative age.
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - std::chrono::system_clock::time_point(*at));
  return age.count() > 900;
}

std::string plain_number(double value, int decimals) {
  std::string text = fixed(value, decimals);
  // Without a point the zeros belong to the number: 100 with no decimals must not become 1.
  if (text.find('.') != std::string::npos) {
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

std::string grouped(double value, int decimals) {
  const std::string text = fixed(std::fabs(value), decimals);
  const std::size_t point = text.find('.');
  const std::string whole = text.substr(0, point);
  if (whole.empty() || whole.find_first_not_of("0123456789") != std::string::npos) return text;  // NaN, inf
  std::string out;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A comma goes where a multiple of three digits remains: for 1234567 that is before the second
    // digit (6 left) and the fifth (3 left), giving 1,234,567.
    if (i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  if (point != std::string::npos) out.append(text, point, std::string::npos);
  return out;
}

TradeAlert fill_alert(const FillEvent& event, std::string_view strategy_name, std::string_view broker_id) {
  const Words words = side_words(event.side);
  const std::string q = plain_number(event.qty, 4);
  const bool flat = event.position_after == 0;
  const std::string position =
      flat ? "flat" : std::string(event.position_after > 0 ? "long " : "short ") + plain_number(std::fabs(event.position_after), 4);

  const std::string broker_key = ascii_upper(trimmed(broker_id));
  std::string label;
  if (broker_key.empty()) {
    label = "broker";
  } else if (broker_key == "FUTU") {
    label = "Futu";
  } else if (broker_key == "TWS") {
    label = "IB TWS";
  } else {
    label = std::string(trimmed(broker_id));
  }
  if (event.paper) label += ", paper";

  // Prices below 1 get four decimals, as 0.1234 would otherwise read 0.12. Speech leaves out the
  // commas: 27304.25 is written 27,304.25 but goes into the speech as 27304.25.
  const int d = std::fabs(event.price) < 1 ? 4 : 2;
  const std::string written_price = (event.price < 0 ? "-" : "") + grouped(event.price, d);
  const std::string spoken_price = plain_number(event.price, d);

  std::string message = std::string(words.written) + " " + q + " " + event.symbol + " @ " + written_price + " (" +
                        label + ")";

  // Only a hyphen between spaces is replaced: "NQ_v1 - mean-revert" is spoken as "NQ v1
  // mean-revert".
  std::string spoken_name = replaced(std::string(strategy_name), " - ", " ");
  spoken_name = replaced(replaced(spoken_name, "/", " "), "_", " ");
  spoken_name = std::string(trimmed(spoken_name));
  // Cuts at the first '=', so MNQ=F is spoken as MNQ. A symbol that begins with '=' would be left
  // empty and is spoken in full.
  std::string spoken_symbol(trimmed(std::string_view(event.symbol).substr(0, event.symbol.find('='))));
  if (spoken_symbol.empty()) spoken_symbol = event.symbol;

  std::string speech = std::string(event.paper ? "Paper trade. " : "") + spoken_name + ": " + words.spoken + " " + q +
                       " " + spoken_symbol + " at " + spoken_price + ".";

  std::string heading = "Order filled";
  if (!event.realized_pnl) {
    message += "\nNow " + position;
    speech += " Position is now " + position + ".";
  } else {
    // A result of exactly 0 counts as a profit and is written +0.00.
    const double r = *event.realized_pnl;
    message += "\n" + (flat ? std::string("Position closed") : "Now " + position) + " · realized " +
               (r < 0 ? "-" : "+") + grouped(r, 2) + " " + event.currency.value_or("");
    speech += " " + (flat ? std::string("Position closed.") : "Position is now " + position + ".") + " Realized " +
              (r < 0 ? "loss" : "profit") + " of " + plain_number(std::fabs(r), 2) + " " +
              spoken_currency(event.currency) + ".";
    if (flat) heading = "Position closed";
  }

  TradeAlert alert;
  alert.title = heading + " · " + std::string(strategy_name);
  while (!message.empty() && is_space(message.back())) message.pop_back();
  alert.message = std::move(message);
  alert.speech = single_spaced(speech);
  // A close is told by its result and anything else by its side, so a partial reduction at a loss
  // still gets the sold or bought recording.
  if (flat && event.realized_pnl) {
    alert.clip = *event.realized_pnl < 0 ? AlertClip::ClosedLoss : AlertClip::ClosedProfit;
  } else {
    alert.clip = negative_side(event.side) ? AlertClip::FillSold : AlertClip::FillBought;
  }
  // A realized loss is a warning even while part of the position stays open.
  alert.severity = event.realized_pnl && *event.realized_pnl < 0 ? AlertSeverity::Warning : AlertSeverity::Success;
  return alert;
}

}  // namespace quenlor::app::trade_alerts
