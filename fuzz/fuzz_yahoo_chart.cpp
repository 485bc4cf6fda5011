// Feeds arbitrary bytes to the decoder of the Yahoo chart endpoint's reply,
// as the Yahoo history provider reads it: the first byte picks the reply's
// status, the rest is its body. Decoding and then reading the splits and
// the quotes must end in answers or a YahooChartError, never a crash, a
// hang, a sanitizer report or an allocation past the fuzzer's limit; the
// splits come sorted by date with positive finite ratios, and every quote
// has its four prices. Seeds: fuzz/corpus/yahoo_chart.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/http/http_client.h"
#include "zir/history/yahoo_chart_client.h"

namespace {

constexpr int kStatuses[] = {200, 200, 200, 204, 404, 429, 500, 503};

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  quenlor::http::HttpResponse response;
  response.status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
  response.reason = "Reason";
  response.body.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 0x80) response.headers.push_back({"Content-Type", "application/json; charset=iso-8859-1"});
  try {
    const zir::YahooChartAnswer answer = zir::YahooChartAnswer::decode(response);
    check(response.success());
    try {
      const std::vector<zir::YahooSplit> splits = answer.splits();
      check(std::is_sorted(splits.begin(), splits.end(),
                           [](const zir::YahooSplit& a, const zir::YahooSplit& b) { return a.date < b.date; }));
      for (const zir::YahooSplit& split : splits) {
        const double ratio = split.numerator / split.denominator;
        check(std::isfinite(ratio) && ratio > 0);
      }
    } catch (const zir::YahooChartError&) {
    }
    try {
      for (const zir::YahooQuote& quote : answer.quotes()) {
        check(!std::isnan(quote.open) && !std::isnan(quote.high) && !std::isnan(quote.low) &&
              !std::isnan(quote.close) && !std::isnan(quote.adjclose));
      }
    } catch (const zir::YahooChartError&) {
    }
  } catch (const zir::YahooChartError&) {
  }
  return 0;
}
