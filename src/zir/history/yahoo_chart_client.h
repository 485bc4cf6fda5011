#pragma once
// A small client of Yahoo Finance's public chart endpoint, the one the Yahoo
// history provider needs: the quote history of a symbol between two instants
// at an interval, with its split events, and the latest quotes.
//
//   GET <base>/v8/finance/chart/<symbol>?period1=<unix s>&period2=<unix s>
//       &interval=<1m|5m|15m|30m|1h|1d|1wk|1mo>&events=div|split|capitalGains
//       &includeAdjustedClose=true
//   GET <base>/v8/finance/chart/<symbol>?range=1d&interval=1d
//
// Answer: {"chart": {"result": [{"timestamp": [...], "events": {"splits":
// {"<t>": {"date": t, "numerator": n, "denominator": d}}}, "indicators":
// {"quote": [{"open": [...], "high": [...], "low": [...], "close": [...],
// "volume": [...]}], "adjclose": [{"adjclose": [...]}]}}], "error": null}}.
// A quote whose open, high, low or close is null is a gap and left out; a
// null volume reads 0 and a missing or null adjusted close reads the close.
// No "timestamp" (or no result) means no quotes.
//
// The symbol is one percent-encoded path segment; no credentials are sent.
// Every request is bounded by the client's time-outs and body cap.
//
// Errors: YahooChartError with a full sentence: the HTTP client's text, an
// answer with another status ("Yahoo Finance answered 404 Not Found: No data
// found, symbol may be delisted"), an answer that is not JSON or reports an
// error, and (from splits() and quotes()) lists that cannot be read.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/http/http_client.h"

namespace zir {

class YahooChartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct YahooQuote {
  std::int64_t timestamp = 0;  // Unix seconds
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double adjclose = 0;
  std::uint64_t volume = 0;

  bool operator==(const YahooQuote&) const = default;
};

struct YahooSplit {
  std::int64_t date = 0;  // Unix seconds
  double numerator = 1;
  double denominator = 1;

  bool operator==(const YahooSplit&) const = default;
};

// One decoded chart answer.
class YahooChartAnswer {
 public:
  // The answer of one reply of the chart endpoint; throws YahooChartError
  // for a reply that is not a success, not JSON, without a chart or with an
  // error.
  static YahooChartAnswer decode(const quenlor::http::HttpResponse& response);

  // In the order of their dates.
  std::vector<YahooSplit> splits() const;
  // In the order the answer lists them.
  std::vector<YahooQuote> quotes() const;

 private:
  struct Body;
  std::shared_ptr<const Body> body_;
};

class YahooChartClient {
 public:
  // Throws std::invalid_argument for unusable HTTP settings.
  YahooChartClient(std::string base_url, quenlor::http::HttpSettings settings);

  YahooChartAnswer get_quote_history(std::string_view symbol, std::int64_t period1, std::int64_t period2,
                                     std::string_view interval) const;
  YahooChartAnswer get_latest_quotes(std::string_view symbol, std::string_view interval) const;

  const std::string& base_url() const noexcept { return base_url_; }

 private:
  YahooChartAnswer send(const quenlor::http::HttpRequest& request) const;

  std::string base_url_;
  std::shared_ptr<quenlor::http::HttpClient> client_;
};

}  // namespace zir
