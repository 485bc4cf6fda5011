#include "app/trade_alerts/fill_alerts.h"

#include "app/trade_alerts/alert_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <map>

#include <date/tz.h>

#include "zir/instruments/instrument_lookups.h"
#include "zir/market/utc_time.h"

namespace quenlor::app::trade_alerts {
namespace {

using text::is_space;
using text::replaced;
using text::trimmed;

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

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_upper(a) == ascii_upper(b);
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

double sign_of(double value) { return value < 0 ? -1.0 : 1.0; }

std::optional<std::string> fill_currency(const zir::LiveFillRecord& fill, const std::optional<std::string>& currency) {
  if (const zir::IbContract* contract = fill.ticker.if_ib_contract(); contract && !trimmed(contract->currency).empty()) {
    return ascii_upper(trimmed(contract->currency));
  }
  if (!blank(currency)) return ascii_upper(trimmed(*currency));
  return std::nullopt;
}

double fill_commission(const zir::LiveFillRecord& fill, const std::optional<std::string>& currency) {
  if (!fill.commission || !std::isfinite(fill.commission->amount)) return 0;
  if (!currency || equal_ignoring_ascii_case(trimmed(fill.commission->currency), *currency)) {
    return std::fabs(fill.commission->amount);
  }
  return 0;
}

double multiplier_of(const zir::LiveFillRecord& fill) {
  if (fill.notional && fill.price > 0 && fill.qty > 0 && std::isfinite(*fill.notional)) {
    const double ratio = *fill.notional / (fill.qty * fill.price);
    if (std::isfinite(ratio) && ratio != 0) return std::fabs(ratio);
  }
  if (fill.ticker.is_futures()) {
    if (const auto value = zir::point_value(fill.ticker)) return *value;
  }
  return 1;
}

struct PositionBook {
  double qty = 0;
  double avg_price = 0;
  double open_commission = 0;
};

bool is_new(const zir::LiveFillRecord& fill, const std::vector<zir::LiveFillRecord>& new_fills) {
  for (const zir::LiveFillRecord& candidate : new_fills) {
    if (fill.execution_id) {
      if (candidate.execution_id == fill.execution_id) return true;
    } else if (!candidate.execution_id && candidate.order_id == fill.order_id && candidate.qty == fill.qty &&
               candidate.price == fill.price && candidate.time == fill.time) {
      return true;
    }
  }
  return false;
}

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

std::optional<std::chrono::sys_seconds> read_fill_time(std::string_view text) {
  text = trimmed(text);
  if (const auto rfc = zir::parse_rfc3339(text)) return std::chrono::floor<std::chrono::seconds>(*rfc);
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
  std::istringstream in(local_text);
  date::local_seconds local;
  in >> date::parse("%Y%m%d %H:%M:%S", local);
  if (in.fail()) return std::nullopt;
  // The whole text must be the pattern: nothing may follow it.
  if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  const date::local_info info = zone->get_info(local);
  switch (info.result) {
    case date::local_info::unique: return std::chrono::sys_seconds(local.time_since_epoch() - info.first.offset);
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

std::vector<std::string> position_keys(const std::vector<zir::LiveFillRecord>& fills) {
  std::map<std::string, std::vector<std::string>, std::less<>> by_root;
  for (const zir::LiveFillRecord& fill : fills) {
    if (blank(fill.run_symbol)) continue;
    auto& symbols = by_root[broker_root(fill)];
    std::string symbol = fill_symbol(fill);
    if (std::find(symbols.begin(), symbols.end(), symbol) == symbols.end()) symbols.push_back(std::move(symbol));
  }
  std::vector<std::string> keys;
  keys.reserve(fills.size());
  for (const zir::LiveFillRecord& fill : fills) {
    if (!blank(fill.run_symbol)) {
      keys.push_back(fill_symbol(fill));
      continue;
    }
    const auto found = by_root.find(broker_root(fill));
    keys.push_back(found != by_root.end() && found->second.size() == 1 ? found->second.front() : fill_symbol(fill));
  }
  return keys;
}

std::vector<FillEvent> fill_events(const std::vector<zir::LiveFillRecord>& run_fills,
                                   const std::vector<zir::LiveFillRecord>& new_fills,
                                   const std::optional<std::string>& currency_argument) {
  const std::vector<std::string> keys = position_keys(run_fills);
  std::map<std::string, PositionBook, std::less<>> books;
  std::vector<FillEvent> events;
  for (std::size_t i = 0; i < run_fills.size(); ++i) {
    const zir::LiveFillRecord& fill = run_fills[i];
    const std::string& key = keys[i];
    const std::optional<std::string> currency = fill_currency(fill, currency_argument);
    const double commission = fill_commission(fill, currency);
    PositionBook& book = books[key];
    const double signed_qty = negative_side(fill.side) ? -fill.qty : fill.qty;
    const double multiplier = multiplier_of(fill);

    std::optional<double> realized;
    const double prev = book.qty;
    if (is_zero(fill.qty)) {
      // Nothing changes and nothing is realized.
    } else if (!is_zero(prev) && sign_of(prev) != sign_of(signed_qty)) {
      const double closed = std::min(std::fabs(prev), std::fabs(fill.qty));
      const double gross = multiplier * sign_of(prev) * closed * (fill.price - book.avg_price);
      const double open_share = closed * book.open_commission / std::fabs(prev);
      const double fill_share = commission * closed / std::fabs(fill.qty);
      realized = gross - open_share - fill_share;
      book.open_commission -= open_share;
      book.qty = prev + signed_qty;
      if (is_zero(book.qty)) {
        book = PositionBook{};
      } else if (std::fabs(fill.qty) > std::fabs(prev)) {
        book.avg_price = fill.price;
        book.open_commission = commission - fill_share;
      }
    } else {
      book.avg_price = (std::fabs(fill.qty) * fill.price + std::fabs(prev) * book.avg_price) /
                       (std::fabs(fill.qty) + std::fabs(prev));
      book.qty = prev + signed_qty;
      book.open_commission += commission;
    }
    const double position_after = book.qty;

    if (new_fills.empty() || !is_new(fill, new_fills)) continue;
    const auto merged = std::find_if(events.begin(), events.end(), [&](const FillEvent& e) {
      return e.symbol == key && e.side == fill.side && e.order_id == fill.order_id;
    });
    if (merged != events.end()) {
      const double sum = merged->qty + fill.qty;
      if (sum > 0) merged->price = (fill.qty * fill.price + merged->qty * merged->price) / sum;
      merged->qty = sum;
      if (realized) merged->realized_pnl = merged->realized_pnl ? *merged->realized_pnl + *realized : *realized;
      merged->position_after = position_after;
      if (fill.time) merged->time = fill.time;
      continue;
    }
    events.push_back(FillEvent{realized, key, fill.order_id, currency, fill.time, fill.qty, fill.price, position_after,
                               fill.paper, fill.side});
  }
  return events;
}

bool fill_is_stale(const std::optional<std::string>& time, std::chrono::system_clock::time_point now) {
  if (!time) return false;
  const auto at = read_fill_time(*time);
  if (!at) return false;
  const auto age = std::chrono::duration_cast<std::chrono::seconds>(now - std::chrono::system_clock::time_point(*at));
  return age.count() > 900;
}

std::string plain_number(double value, int decimals) {
  std::string text = fixed(value, decimals);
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

  const int d = std::fabs(event.price) < 1 ? 4 : 2;
  const std::string written_price = (event.price < 0 ? "-" : "") + grouped(event.price, d);
  const std::string spoken_price = plain_number(event.price, d);

  std::string message = std::string(words.written) + " " + q + " " + event.symbol + " @ " + written_price + " (" +
                        label + ")";

  std::string spoken_name = replaced(std::string(strategy_name), " - ", " ");
  spoken_name = replaced(replaced(spoken_name, "/", " "), "_", " ");
  spoken_name = std::string(trimmed(spoken_name));
  std::string spoken_symbol(trimmed(std::string_view(event.symbol).substr(0, event.symbol.find('='))));
  if (spoken_symbol.empty()) spoken_symbol = event.symbol;

  std::string speech = std::string(event.paper ? "Paper trade. " : "") + spoken_name + ": " + words.spoken + " " + q +
                       " " + spoken_symbol + " at " + spoken_price + ".";

  std::string heading = "Order filled";
  if (!event.realized_pnl) {
    message += "\nNow " + position;
    speech += " Position is now " + position + ".";
  } else {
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
  if (flat && event.realized_pnl) {
    alert.clip = *event.realized_pnl < 0 ? AlertClip::ClosedLoss : AlertClip::ClosedProfit;
  } else {
    alert.clip = negative_side(event.side) ? AlertClip::FillSold : AlertClip::FillBought;
  }
  alert.severity = event.realized_pnl && *event.realized_pnl < 0 ? AlertSeverity::Warning : AlertSeverity::Success;
  return alert;
}

}  // namespace quenlor::app::trade_alerts
