/*
 * Answers a symbol's daily bars as JSON rows read from a sample CSV file, and two event calendars
 * picked out of the service's state. Each handler first asks for a live token, then reads its
 * window from the request and compares dates as text. Both calendars take their events from
 * calendar_of, test them with in_window and wrap them with events_reply. aliased_symbol also
 * serves the parquet handler in data_service.cpp, so one alias moves both forms of the bars.
 */
#include "support/fake_hosted/data_calendar.h"

#include <fstream>
#include <iterator>
#include <set>
#include <sstream>

namespace quenlor::testing::data_service_detail {

namespace {

std::string upper_text(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Expects an upper-case name, as aliased_symbol returns. With no "/" let through and no leading
// ".", the joined path stays in the bar folder.
bool names_a_file(const std::string& symbol) {
  if (symbol.empty() || symbol.front() == '.') return false;
  for (const char c : symbol) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')) return false;
  }
  return true;
}

// YYYY-MM-DD texts compare as dates.
bool in_window(const HostedJson& event, const std::string& start, const std::string& end) {
  if (!event.contains("date") || !event["date"].is_string()) return false;
  // Keeps only the day of a longer timestamp: "1970-01-02T09:30" is cut to "1970-01-02", so an
  // event on the end day still falls inside the window.
  const std::string date = event["date"].get<std::string>().substr(0, 10);
  return date >= start && date <= end;
}

HostedReply events_reply(HostedJson events) {
  HostedReply reply;
  reply.body = HostedJson({{"success", true}, {"data", {{"events", std::move(events)}}}}).dump();
  return reply;
}

HostedJson calendar_of(HostedCall& call, const char* kind) {
  // State without this calendar gives an empty array, so the caller answers success with no events
  // rather than an error.
  const auto calendar = call.own().find("calendar");
  if (calendar == call.own().end() || !calendar->is_object() || !calendar->contains(kind)) return HostedJson::array();
  return (*calendar)[kind];
}

}  // namespace

std::string aliased_symbol(HostedCall& call, const std::string& symbol) {
  const std::string upper = upper_text(symbol);
  const auto aliases = call.own().find("aliases");
  // The key is looked up in upper case, so an alias must be written that way. The result is not
  // looked up again, so aliases do not chain.
  if (aliases != call.own().end() && aliases->is_object() && aliases->contains(upper) && (*aliases)[upper].is_string()) {
    return upper_text((*aliases)[upper].get<std::string>());
  }
  return upper;
}

HostedReply daily_json(HostedCall& call) {
  if (!call.live_user()) return HostedReply::error(401, "Unauthorized");
  const std::string asked = call.request.params.at("symbol");
  const std::string symbol = aliased_symbol(call, asked);
  const std::string start = call.request.query_value("start_date").value_or("");
  // A missing end_date leaves the window open at its end.
  const std::string end = call.request.query_value("end_date").value_or("9999-12-31");
  if (!names_a_file(symbol)) return HostedReply::error(404, "unknown symbol " + symbol);
  const std::filesystem::path dir = call.own().value("market_dir", std::string(QUENLOR_SOURCE_DIR "/data/market"));
  std::ifstream in(dir / "1_day" / (symbol + ".csv"));
  if (!in) return HostedReply::error(404, "unknown symbol " + symbol);
  HostedJson rows = HostedJson::array();
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string time, open, high, low, close, volume;
    std::getline(fields, time, ',');
    std::getline(fields, open, ',');
    std::getline(fields, high, ',');
    std::getline(fields, low, ',');
    std::getline(fields, close, ',');
    std::getline(fields, volume, ',');
    const std::string date = time.substr(0, 10);
    if (date < start || date > end) continue;
    // A field that is not a number makes std::stod or std::stoll throw, which FakeHosted's serve
    // answers as a 500. Rows outside the window are skipped before their numbers are read.
    rows.push_back({{"date", date}, {"open", std::stod(open)}, {"high", std::stod(high)}, {"low", std::stod(low)},
                    {"close", std::stod(close)}, {"volume", std::stoll(volume)}});
  }
  HostedReply reply;
  // The answer names the symbol as the client wrote it, not the alias whose file was read.
  reply.body = HostedJson({{"symbol", asked}, {"rows", std::move(rows)}}).dump();
  return reply;
}

HostedReply equity_calendar(HostedCall& call) {
  if (!call.live_user()) return HostedReply::error(401, "Unauthorized");
  const HostedJson body = call.request.json();
  if (!body.is_object()) return HostedReply::error(400, "a JSON body is required");
  const std::string start = body.value("start_date", std::string());
  const std::string end = body.value("end_date", std::string());
  std::set<std::string> tickers;
  for (const auto& t : body.value("tickers", HostedJson::array())) {
    if (t.is_string()) tickers.insert(t.get<std::string>());
  }
  HostedJson out = HostedJson::array();
  for (const auto& event : calendar_of(call, "equity")) {
    if (!in_window(event, start, end)) continue;
    // Tickers are compared exactly as sent, with neither upper-casing nor aliases.
    if (!event.contains("ticker") || !event["ticker"].is_string() || !tickers.contains(event["ticker"].get<std::string>())) continue;
    out.push_back(event);
  }
  return events_reply(std::move(out));
}

HostedReply economic_calendar(HostedCall& call) {
  if (!call.live_user()) return HostedReply::error(401, "Unauthorized");
  const std::string start = call.request.query_value("start_date").value_or("");
  const std::string end = call.request.query_value("end_date").value_or("");
  HostedJson out = HostedJson::array();
  for (const auto& event : calendar_of(call, "economic")) {
    if (in_window(event, start, end)) out.push_back(event);
  }
  return events_reply(std::move(out));
}

}  // namespace quenlor::testing::data_service_detail
