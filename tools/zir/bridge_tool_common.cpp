/*
 * Shared steps for commands that fetch history or follow a live feed: checking options, building
 * requests and printing bars as JSON. Bad history options come back as a message, while the live
 * path hands its message to the caller's usage function and returns that function's exit code. A
 * live run validates everything, subscribes, prints a line per slice while a timer thread bounds
 * the wait, and then unsubscribes before it reports a failure.
 */
#include "bridge_tool_common.h"

#include <charconv>
#include <cstdio>
#include <stop_token>
#include <thread>

#include "bar_size_text.h"
#include "date_window.h"
#include "error_line.h"
#include "zir/error/interpreter_error.h"
#include "zir/history/shared_cache_files.h"
#include "zir/live/live_feed.h"
#include "zir/live/slice_records.h"
#include "zir/market/market_codecs.h"

namespace zir_tool {
namespace {

using quenlor::codec::JsonValue;

constexpr std::size_t kMaxSubscriptionSeconds = 86'400;

// The input is a hash map, so nothing may rely on the order in which bars are visited; the
// ticker's text is the key that identifies a bar.
JsonValue bars_by_text(const std::unordered_map<zir::Ticker, zir::Bar>& bars) {
  JsonValue out = JsonValue::object();
  for (const auto& [ticker, bar] : bars) out[ticker.to_string()] = quenlor::codec::to_json_value(bar);
  return out;
}

}  // namespace

void print_json_line(const JsonValue& value) {
  std::string line;
  quenlor::codec::write_json_text(line, value);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Flushing after each line lets a reader on a pipe see a live slice when it is printed, not when
  // the buffer fills.
  std::fflush(stdout);
}

std::optional<std::size_t> positive_whole_number(const std::string& text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The digits have to reach the end of the text: "12x" stops at the x and is refused, as are "0",
  // an empty text and a number too large for std::size_t.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

// Returns the request or the message to show. --bar-size, --from and --to have to be present,
// since their pointers are dereferenced without a test. The ticker is not filled in here.
std::variant<zir::DataRequest, std::string> history_window_request(const ToolOptions& options) {
  zir::DataRequest request;
  const std::optional<zir::BarSize> size = parse_bar_size_text(*options.get("--bar-size"));
  if (!size) return "unknown bar size '" + *options.get("--bar-size") + "' (accepted: " + std::string(kBarSizeForms) + ")";
  request.bar_size = *size;
  const std::optional<zir::UtcDateTime> start = parse_window_start(*options.get("--from"));
  if (!start) return "invalid --from date '" + *options.get("--from") + "'";
  const std::optional<zir::UtcDateTime> end = parse_window_end(*options.get("--to"));
  if (!end) return "invalid --to date '" + *options.get("--to") + "'";
  // Equal bounds pass; only a start after the end is refused.
  if (*start > *end) return std::string("empty date window: --from is after --to");
  request.start_date = *start;
  request.end_date = *end;
  request.use_rth = options.has("--rth");
  // Without --adjust the request keeps its own default.
  if (const std::string* adjust = options.get("--adjust")) {
    if (*adjust == "none") {
      request.adjust_type = zir::AdjustType::None;
    } else if (*adjust == "split") {
      request.adjust_type = zir::AdjustType::Split;
    } else if (*adjust == "split-dividend") {
      request.adjust_type = zir::AdjustType::SplitAndDividend;
    } else {
      return "--adjust takes none, split or split-dividend";
    }
  }
  return request;
}

JsonValue history_bars_json(const zir::TickerData& data) {
  JsonValue bars = JsonValue::array();
  for (const zir::CachedBar& bar : zir::bars_from_ticker_data(data)) {
    // Bar is filled by position, so the values have to follow the order of its fields.
    bars.push_back(quenlor::codec::to_json_value(zir::Bar{bar.open, bar.high, bar.low, bar.close, bar.volume, bar.time}));
  }
  return bars;
}

// Returns 0 when the run ends normally, 1 after an interpreter error, or whatever usage returns
// for a bad option. --bar-size has to be present.
int run_live_subscription(zir::DataFeed& provider, const zir::Ticker& ticker, const ToolOptions& options,
                          std::string_view command, const std::function<int(const std::string&)>& usage) {
  const std::optional<zir::BarSize> size = parse_bar_size_text(*options.get("--bar-size"));
  if (!size) return usage("unknown bar size '" + *options.get("--bar-size") + "'");
  std::size_t slices = 1;
  std::size_t seconds = 60;
  if (const std::string* text = options.get("--slices")) {
    const std::optional<std::size_t> value = positive_whole_number(*text);
    if (!value) return usage("--slices takes a whole number of at least 1");
    slices = *value;
  }
  if (const std::string* text = options.get("--seconds")) {
    // At most a day, as for --deadline-ms: far larger waits overflowed the
    // clock's deadline, which then lay in the past and ended the
    // subscription at once with nothing printed.
    const std::optional<std::size_t> value = positive_whole_number(*text);
    if (!value || *value > kMaxSubscriptionSeconds) {
      return usage("--seconds takes a whole number from 1 to " + std::to_string(kMaxSubscriptionSeconds));
    }
    seconds = *value;
  }
  zir::DataRequest request;
  request.ticker = ticker;
  request.bar_size = *size;
  // The option checks that return early all come before this point, so none of them leaves a
  // subscription open.
  const zir::LiveSubscription subscription = provider.subscribe_with_live_source(request, options.has("--native"));
  // The wait ends after the given seconds whatever the feed does.
  std::stop_source stop;
  // Two stop signals are at work: cancelled ends this timer, while stop ends the wait in
  // next_slice. The lambda holds stop by reference, so stop is declared first and is destroyed
  // only after the thread has been joined.
  std::jthread timer([&stop, seconds](std::stop_token cancelled) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cancelled.stop_requested() && std::chrono::steady_clock::now() < deadline) {
      // Short sleeps let the timer notice cancellation within about 50 ms instead of holding up
      // the exit for the full time.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!cancelled.stop_requested()) stop.request_stop();
  });
  // The error text is kept until the timer is stopped and the feed unsubscribed, so a failed run
  // goes through the same cleanup as a good one.
  std::optional<std::string> failure;
  try {
    for (std::size_t taken = 0; taken < slices; ++taken) {
      const std::optional<zir::TimeSlice> slice = subscription.synchronizer->next_slice(stop.get_token());
      // Running out of slices is not a failure: with --slices 3 and only two received before the
      // wait ends, two lines are printed and the result is 0.
      if (!slice) break;
      print_json_line({{"timestamp", zir::format_rfc3339_utc(slice->timestamp)},
                  {"bars", bars_by_text(slice->bars)},
                  {"working_bars", bars_by_text(slice->working_bars)}});
    }
  } catch (const zir::InterpreterError& error) {
    failure = error.text();
  }
  // The thread is joined when timer goes out of scope; without this request it would first run on
  // to its deadline.
  timer.request_stop();
  provider.unsubscribe(subscription.key);
  if (failure) {
    print_error_line(command, *failure);
    return 1;
  }
  return 0;
}

}  // namespace zir_tool
