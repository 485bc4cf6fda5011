/*
 * Serves sample bars as parquet, the symbol index and the trading hours, and routes the calendar
 * requests to data_calendar.cpp. DataService only gives the mount, the settings and the routes;
 * the free functions above it do the work, each taking a HostedCall and returning a HostedReply.
 * Daily and intraday bars share one path through bars: token, format, dates and symbol are checked
 * in that order, then the CSV text is read into columns and written out as one parquet file.
 */
#include "support/fake_hosted/data_service.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "support/fake_hosted/data_calendar.h"
#include "zir/history/csv_bar_file.h"
#include "zir/parquet/parquet_writer.h"
#include "zir/records/calendar_text.h"

namespace quenlor::testing {
namespace data_service_detail {

constexpr std::int64_t kDay = 86400;

bool symbol_names_a_file(const std::string& symbol) {
  if (symbol.empty() || symbol.front() == '.') return false;
  for (const char c : symbol) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Gives the second at which the day starts. A missing text and one that does not parse both come
// back empty, so bars needs only one check for its 400.
std::optional<std::int64_t> day_seconds(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto date = zir::parse_date(*text, "%Y-%m-%d");
  if (!date) return std::nullopt;
  return zir::days_from_civil(*date) * kDay;
}

HostedReply bars(HostedCall& call, bool intraday) {
  if (!call.live_user()) return HostedReply::error(401, "Unauthorized");
  const HostedRequest& request = call.request;
  // A missing format also differs from "parquet" and enters this block. Only a daily request with
  // no format at all goes on to the JSON answer; another format, or an intraday request without
  // one, gets the 400.
  if (request.query_value("format") != "parquet") {
    if (!intraday && !request.query_value("format")) return daily_json(call);
    return HostedReply::error(400, "format must be parquet");
  }
  const auto first = day_seconds(request.query_value("start_date"));
  const auto last = day_seconds(request.query_value("end_date"));
  if (!first || !last) return HostedReply::error(400, "start_date and end_date must be YYYY-MM-DD");
  const std::string symbol = aliased_symbol(call, request.params.at("symbol"));
  if (!symbol_names_a_file(symbol)) return HostedReply::error(404, "unknown symbol " + symbol);
  const std::filesystem::path dir = call.own().value("market_dir", std::string(QUENLOR_SOURCE_DIR "/data/market"));
  const auto path = dir / (intraday ? "5_mins" : "1_day") / (symbol + ".csv");
  std::ifstream in(path, std::ios::binary);
  if (!in) return HostedReply::error(404, "unknown symbol " + symbol);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  zir::history::BarFileRules rules;
  rules.path = path;
  rules.dates = !intraday;
  rules.first_second = *first;
  // The end day is included, so the bound is its last second: an end day starting at 864000 gives
  // 864000 + 86400 - 1 = 950399.
  rules.last_second = *last + kDay - 1;
  zir::history::BarFileRows rows;
  try {
    rows = zir::history::read_bar_file_in_pieces(bytes, nullptr, rules, 1, bytes.size() + 1);
  } catch (const std::exception& e) {
    // Caught here so that the body carries the reader's own words; let through, the exception
    // would become serve's 500 with its prefix.
    return HostedReply::error(500, e.what());
  }
  std::vector<std::int64_t> millis;
  millis.reserve(rows.seconds.size());
  for (const std::int64_t s : rows.seconds) millis.push_back(s * 1000);
  zir::parquet::LogicalType timestamp;
  timestamp.kind = zir::parquet::LogicalType::Kind::Timestamp;
  timestamp.unit = zir::parquet::TimeUnit::Millis;
  timestamp.adjusted_to_utc = true;
  // The spans only point into millis and rows, so both must stay alive and unchanged until
  // write_parquet has returned. adj_close points at the same values as close.
  const std::vector<zir::parquet::WriteColumn> columns = {
      {"date", std::span<const std::int64_t>(millis), timestamp},
      {"open", std::span<const double>(rows.open)},
      {"high", std::span<const double>(rows.high)},
      {"low", std::span<const double>(rows.low)},
      {"close", std::span<const double>(rows.close)},
      {"adj_close", std::span<const double>(rows.close)},
      {"volume", std::span<const std::int64_t>(rows.volume)},
  };
  const std::vector<std::uint8_t> file = zir::parquet::write_parquet(columns);
  HostedReply reply;
  reply.content_type = "application/octet-stream";
  reply.body.assign(file.begin(), file.end());
  return reply;
}

// The symbol index: state "symbol_index" (text; the sample index when
// unset). 304 when If-None-Match equals its tag ("<last_updated>:<count>"
// in quotes) unless refresh=1.
HostedReply symbol_index(HostedCall& call) {
  if (!call.live_user()) return HostedReply::error(401, "Unauthorized");
  std::string text;
  // A text set in the state is sent as it stands, even when it is not JSON; it then has no tag and
  // is answered in full.
  if (const auto set = call.own().find("symbol_index"); set != call.own().end() && set->is_string()) {
    text = set->get<std::string>();
  } else {
    std::ifstream in(QUENLOR_SOURCE_DIR "/data/reference/symbol_search_index.json", std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (call.request.query_value("refresh") != "1") {
    const HostedJson parsed = HostedJson::parse(text, nullptr, false);
    if (parsed.is_object() && parsed.contains("last_updated") && parsed["last_updated"].is_string() &&
        parsed.contains("symbols") && parsed["symbols"].is_array()) {
      // With "last_updated" of "A" and three symbols the tag is "A:3", quotes included. An index
      // changed without altering either part keeps its tag, so a test that expects the new body
      // must change one of them or send refresh=1.
      const std::string tag = "\"" + parsed["last_updated"].get<std::string>() + ":" +
                              std::to_string(parsed["symbols"].size()) + "\"";
      if (call.request.header("if-none-match") == tag) {
        HostedReply reply;
        reply.status = 304;
        return reply;
      }
    }
  }
  HostedReply reply;
  reply.body = std::move(text);
  return reply;
}

HostedReply trading_hours(HostedCall& call) {
  HostedJson markets = HostedJson::array();
  // No token is asked for here. A state value that is not an array counts as unset.
  if (const auto set = call.own().find("trading_hours"); set != call.own().end() && set->is_array()) markets = *set;
  HostedReply reply;
  reply.body = HostedJson({{"success", true}, {"data", {{"markets", std::move(markets)}}}}).dump();
  return reply;
}

class DataService final : public HostedService {
 public:
  std::string name() const override { return "data"; }
  std::string mount() const override { return "/data"; }
  // Starts empty because the handlers fall back to the sample files, or to an empty list, for a
  // member that is not set.
  HostedJson initial_state() const override { return HostedJson::object(); }
  std::vector<std::pair<std::string, std::string>> settings(const std::string& base, const HostedJson&) const override {
    return {{"QUENLOR_DATA_BASE_URL", base + mount()}, {"QUENLOR_DATA_URL", base + mount()}};
  }
  // The keys leave out the mount: HostedRoutes::add puts "/data" in front of each path.
  void add_routes(HostedRoutes& routes) const override {
    routes.add("GET /api/v1/symbols/index.json", symbol_index);
    routes.add("GET /api/v1/markets/trading-hours", trading_hours);
    // The two lambdas differ only in the flag, which picks the folder and how bars treats a
    // missing format.
    routes.add("GET /api/v1/symbols/{symbol}/daily", [](HostedCall& call) { return bars(call, false); });
    routes.add("GET /api/v1/symbols/{symbol}/intraday", [](HostedCall& call) { return bars(call, true); });
    routes.add("POST /api/v1/equity/calendar/events", equity_calendar);
    routes.add("GET /api/v1/economy/calendar", economic_calendar);
  }
};

}  // namespace data_service_detail

std::unique_ptr<HostedService> data_service() { return std::make_unique<data_service_detail::DataService>(); }

}  // namespace quenlor::testing
