#pragma once
// Helpers of the market-hours tests: local times as instants, published
// sessions as JSON, a local fake of the trading-hours service, captured
// warnings and environment settings that are put back.
//
// Every test of this target starts with QUENLOR_DATA_URL and
// QUENLOR_DATA_BASE_URL pointing at a closed port on 127.0.0.1 and without
// data-service credentials (market_hours_environment.cpp), so nothing ever
// reaches the real service.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/scoped_env.h"
#include "common/log/log_setup.h"
#include "support/fake_http_server.h"
#include "zir/instruments/market_calendar.h"
#include "zir/instruments/trading_hours.h"
#include "zir/instruments/warnings.h"

namespace zir::testing_support {

// A loopback address where nothing listens: the service is unreachable.
inline constexpr const char* kUnreachableService = "http://127.0.0.1:9";

// Sets (or, with nothing, unsets) an environment variable and puts the old
// value back at the end of the scope.
using ScopedEnv = test_support::ScopedEnv;

// Warning lines of the process log ("Failed to ... calendar=XNYS") and
// instrument warnings, in order.
class CapturedWarnings {
 public:
  CapturedWarnings() {
    quenlor::log::setup({.default_level = quenlor::log::Level::warn,
                         .output = quenlor::log::Output::callback,
                         .callback = [this](quenlor::log::Level level, std::string_view line) {
                           if (level >= quenlor::log::Level::warn) lines_.emplace_back(line);
                         }});
    previous_sink_ = set_instrument_warning_sink([this](std::string_view message) { lines_.emplace_back(message); });
  }
  ~CapturedWarnings() {
    set_instrument_warning_sink(std::move(previous_sink_));
    quenlor::log::setup({.default_level = quenlor::log::Level::warn});
  }
  CapturedWarnings(const CapturedWarnings&) = delete;
  CapturedWarnings& operator=(const CapturedWarnings&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  bool any_contains(std::string_view text) const {
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> lines_;
  InstrumentWarningSink previous_sink_;
};

inline TradingDate ymd(int year, unsigned month, unsigned day) {
  return TradingDate{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
}

// A local wall-clock time in the zone as an instant.
inline UtcDateTime local_time(std::string_view zone, int year, unsigned month, unsigned day, unsigned hour,
                              unsigned minute, unsigned second = 0) {
  return resolve_local_market_time(zone, ymd(year, month, day), hour * 3600 + minute * 60 + second,
                                   Ticker::symbol("TEST"), "test");
}
inline UtcDateTime ny(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second = 0) {
  return local_time("America/New_York", year, month, day, hour, minute, second);
}
inline UtcDateTime hk(int year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned second = 0) {
  return local_time("Asia/Hong_Kong", year, month, day, hour, minute, second);
}

inline std::string json_text_or_null(const std::optional<UtcDateTime>& instant) {
  return instant ? "\"" + format_rfc3339_utc(*instant) + "\"" : "null";
}

// One published session as JSON.
inline std::string session_json(std::string_view date, std::optional<UtcDateTime> open,
                                std::optional<UtcDateTime> close, std::optional<UtcDateTime> break_start = {},
                                std::optional<UtcDateTime> break_end = {}) {
  return std::string("{\"session_date\":\"") + std::string(date) + "\",\"open_utc\":" + json_text_or_null(open) +
         ",\"break_start_utc\":" + json_text_or_null(break_start) + ",\"break_end_utc\":" +
         json_text_or_null(break_end) + ",\"close_utc\":" + json_text_or_null(close) + "}";
}

// A New York regular session of a date: 09:30 to 16:00 local.
inline std::string ny_session_json(int year, unsigned month, unsigned day) {
  char date[16];
  std::snprintf(date, sizeof date, "%04d-%02u-%02u", year, month, day);
  return session_json(date, ny(year, month, day, 9, 30), ny(year, month, day, 16, 0));
}

// A successful reply publishing one market.
inline std::string trading_hours_reply(std::string_view calendar, const std::vector<std::string>& sessions) {
  std::string out = "{\"success\":true,\"data\":{\"markets\":[{\"calendar\":\"";
  out.append(calendar).append("\",\"sessions\":[");
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(sessions[i]);
  }
  out.append("]}]}}");
  return out;
}

inline TradingHoursSession parsed_session(const std::string& json) {
  return decode_trading_hours_response("{\"success\":true,\"data\":{\"markets\":[{\"calendar\":\"X\",\"sessions\":[" +
                                       json + "]}]}}")
      .data->markets[0]
      .sessions[0];
}

// The trading-hours service on 127.0.0.1, made the process's service for the
// fixture's lifetime.
class FakeTradingHoursService {
 public:
  FakeTradingHoursService() : url_("QUENLOR_DATA_URL", server_.base_url()) {
    trading_hours_testing::reset_snapshot_cache();
  }
  ~FakeTradingHoursService() { trading_hours_testing::reset_snapshot_cache(); }

  void reply(quenlor::testing::FakeReply reply) {
    server_.route("GET", std::string(kTradingHoursPath), std::move(reply));
  }
  void publish(std::string_view calendar, const std::vector<std::string>& sessions) {
    reply({.status = 200, .body = trading_hours_reply(calendar, sessions), .content_type = "application/json"});
  }
  std::size_t requests() const { return server_.request_count(std::string(kTradingHoursPath)); }
  quenlor::testing::FakeHttpServer& server() { return server_; }

 private:
  quenlor::testing::FakeHttpServer server_;
  ScopedEnv url_;
};

}  // namespace zir::testing_support
