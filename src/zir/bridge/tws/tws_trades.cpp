/*
 * Fetches historical trades and one-minute probe bars from the TWS bridge: a command goes out on a
 * request socket, is acknowledged there, and its data arrives on a subscriber socket, matched by
 * request id. Trades come in pages: the provider asks for a page from a cursor, and the collector
 * drops what overlaps earlier pages and gives the next cursor, or nothing once the tape is
 * complete. Probe bars take one exchange, are filtered to the window and supply the auction bid
 * and ask. The socket pair belongs to the calling thread and is reused between calls, while pacing
 * goes through the provider's state. An exchange takes its pacing grant first, then a new id, then
 * sends.
 */
#include "zir/bridge/tws/tws_trades.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <future>
#include <thread>
#include <utility>

#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/log/log.h"
#include "zir/bridge/push_receive.h"
#include "zir/bridge/text_frames.h"
#include "zir/bridge/tws/tws_commands.h"
#include "zir/bridge/tws/tws_contract.h"
#include "zir/bridge/tws/tws_data_provider.h"
#include "zir/bridge/tws/tws_errors.h"
#include "zir/bridge/tws/tws_link.h"
#include "zir/bridge/tws/tws_pacing.h"
#include "zir/bridge/tws/tws_provider_state.h"
#include "zir/instruments/market_calendar.h"
#include "zir/market/request_ids.h"

namespace zir {
namespace {

using quenlor::codec::JsonValue;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// These serve both as subscription prefixes and for matching topics: a tick reply's topic must
// equal this prefix plus the request id, while bar topics go through hist_topic_req_id.
constexpr std::string_view kTicksTopic = "ibtws:ticks:historical:";
constexpr std::string_view kHistTopic = "ibtws:hist:";
// Used to build a command that is thrown away, so arguments the builder refuses fail before a
// pacing grant, a real id or a socket is used.
constexpr std::int32_t kValidationReqId = 900'000'000;
constexpr std::int64_t kLongestProbeSecs = 86'400;
// Reaching this with more still to fetch is an error, not a shortened tape, so a caller never
// takes a partial result for a whole one.
constexpr std::size_t kMaxPages = 10'000;
// For ticks this is the longest gap between replies that carry prints; for probe bars it is the
// total wait. The timeout texts spell out "30 seconds" themselves, so change them together with
// this value.
constexpr auto kReplyIdle = 30s;
constexpr std::size_t kMaxPageRecords = 1'000'000;

std::string rfc3339(UtcDateTime time) { return format_rfc3339_utc(time); }

// ---- the thread's sockets

struct TwsHistoricalSockets {
  TwsEndpoint endpoint;
  bridge::Socket subscriber;
  bridge::Socket request;
  bool request_broken = false;  // a send or acknowledgement failed on it
};

// Empty until the thread's first fetch. Being per thread, the sockets are not shared between
// concurrent fetches, which matters because ZeroMQ sockets are not thread-safe.
thread_local std::optional<TwsHistoricalSockets> hist_tick_sockets;

// Throws on the first step that fails, and the half-built pair is then destroyed with the local.
// The subscriber's short 100 ms receive timeout is what lets the reply loops wake up and look at
// their own deadlines.
TwsHistoricalSockets build_historical_sockets(const TwsEndpoint& endpoint) {
  TwsHistoricalSockets pair{endpoint, {}, {}, false};
  bridge::ZmqStatus status;
  pair.subscriber = bridge::Socket::open(bridge::SocketKind::Subscriber, status);
  if (!status.ok()) tws_runtime(status.text());
  (void)pair.subscriber.set_receive_timeout(100ms);
  if (status = pair.subscriber.connect(endpoint.pub_endpoint()); !status.ok()) tws_runtime(status.text());
  // The error topic is shared by requests, so what arrives on it still has to be matched by the id
  // in its payload.
  for (const std::string_view topic : {kTicksTopic, kHistTopic, kTwsErrorTopic}) {
    if (status = pair.subscriber.subscribe(topic); !status.ok()) tws_runtime(status.text());
  }
  pair.request = bridge::Socket::open(bridge::SocketKind::Request, status);
  if (!status.ok()) tws_runtime(status.text());
  (void)pair.request.set_receive_timeout(10000ms);
  (void)pair.request.set_send_timeout(10000ms);
  if (status = pair.request.connect(endpoint.cmd_endpoint()); !status.ok()) {
    tws_runtime("TWS command connect failed: " + status.text());
  }
  // A ZeroMQ subscription takes effect at the publisher only some time after the call, and
  // messages published before that are lost. Without the pause, the reply to a command sent at
  // once could be missed.
  std::this_thread::sleep_for(200ms);
  return pair;
}

// Runs `body` on this thread's pair for the endpoint, made or replaced first
// when needed; a pair whose request socket broke is closed afterwards.
template <class Body>
auto with_tws_historical_sockets(const TwsEndpoint& endpoint, Body&& body) {
  if (!hist_tick_sockets || hist_tick_sockets->endpoint != endpoint) {
    TwsHistoricalSockets fresh = build_historical_sockets(endpoint);  // the old pair stays on failure
    hist_tick_sockets = std::move(fresh);
  }
  // A destructor does this so that it also runs when the body throws, which is how a failed send
  // or acknowledgement leaves. A request socket must alternate send and receive, so one that
  // missed its reply cannot simply be used for the next command.
  struct Release {
    ~Release() {
      if (hist_tick_sockets && hist_tick_sockets->request_broken) hist_tick_sockets.reset();
    }
  } release;
  return body(*hist_tick_sockets);
}

// Blocks without a time limit until the key's grant is available, asking again every 20 ms.
// Callers keep the grant in a local for the length of the exchange.
PacingGrant paced(SharedHistPacing& pacing, const std::string& key) {
  for (;;) {
    if (std::optional<PacingGrant> grant = pacing.try_acquire(key)) return std::move(*grant);
    std::this_thread::sleep_for(20ms);
  }
}

// Send and acknowledgement of one historical command: the failures' texts
// under `label` ("historical tick", "probe bar").
void send_and_acknowledge(bridge::Socket& request, const TwsCommand& command, std::string_view label,
                          bool* broken) {
  bridge::ZmqStatus status = request.send_frame(command);
  // Only transport failures mark the pair as broken. A refused command has completed its send and
  // receive, so the socket is ready for the next one and is kept.
  if (!status.ok()) {
    if (broken != nullptr) *broken = true;
    tws_runtime("TWS " + std::string(label) + " command send failed: " + status.text());
  }
  std::vector<std::string> frames;
  status = request.receive_message(frames);
  if (!status.ok()) {
    if (broken != nullptr) *broken = true;
    tws_runtime("TWS " + std::string(label) + " command ACK failed: " + status.text());
  }
  // An empty message or one that is not UTF-8 becomes an empty text here and so counts as a
  // rejection; surrounding whitespace is ignored, so "OK" followed by a newline passes.
  const std::string_view frame = frames.empty() ? std::string_view() : std::string_view(frames.front());
  const std::string_view ack = quenlor::codec::is_valid_utf8(frame) ? bridge::trim_unicode_space(frame) : "";
  if (ack != "OK") tws_runtime("TWS " + std::string(label) + " command rejected by sidecar");
}

// The fallback stands for anything but a JSON integer in the signed 64-bit range: a missing key, a
// payload that is not an object, the string "162" or the fraction 162.0.
std::int64_t integer_or(const JsonValue& value, std::string_view key, std::int64_t fallback) {
  if (!value.is_object()) return fallback;
  const auto found = value.find(key);
  if (found == value.end() || !found->is_number_integer()) return fallback;
  if (found->is_number_unsigned()) {
    const auto n = found->get<std::uint64_t>();
    // Compared while still unsigned, since a cast made first could turn a huge value into a
    // negative number that looks valid.
    return n <= static_cast<std::uint64_t>(INT64_MAX) ? static_cast<std::int64_t>(n) : fallback;
  }
  return found->get<std::int64_t>();
}

// Requests carry 32-bit ids: anything else counts as none.
std::int64_t reply_req_id(const JsonValue& payload) {
  // Stays 64 bits wide through the range check, so 4294967301 gives -1 and is not cut down to
  // request 5.
  const std::int64_t id = integer_or(payload, "reqId", -1);
  return id >= INT32_MIN && id <= INT32_MAX ? id : -1;
}

}  // namespace

// ---- evidence and identities

std::string_view TwsTradeEvidence::log_text() const noexcept {
  switch (kind) {
    case Kind::WholeWindow: return "continuous_tape";
    case Kind::OpeningAuction: return "opening_auction_print";
    case Kind::PaperEvidence: return "paper_book";
  }
  return "continuous_tape";
}

// The count table takes its slot from the low bits of this hash, so the fold after each
// multiplication matters: it brings the high bits, where the product mixes best, down to where
// they are used. Equal identities must feed equal words, so a field added to the comparison may be
// added here too, but never one that the comparison ignores.
std::size_t TwsHistoricalTradeIdentityHash::operator()(const TwsHistoricalTradeIdentity& identity) const noexcept {
  // Each word multiplied into the state and folded (a multiply-xorshift mix).
  std::uint64_t h = 0x9e3779b97f4a7c15ULL;
  auto mix = [&h](std::uint64_t v) {
    h = (h ^ v) * 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 31;
  };
  mix(static_cast<std::uint64_t>(identity.time));
  mix(identity.price_bits);
  mix(identity.size_bits);
  // Text numbers are 32 bits wide, so the two share one word without overlapping.
  mix((static_cast<std::uint64_t>(identity.exchange) << 32) | identity.conditions);
  mix((identity.past_limit ? 2u : 0u) | (identity.unreported ? 1u : 0u));
  return static_cast<std::size_t>(h);
}

// True when the text has both a lone O and a lone X among its whitespace-separated tokens, in
// either case and either order. "O X" and "x T o" qualify; "OX" does not, being one token of two
// characters, and neither does "O" alone.
bool is_opening_auction_print(std::string_view conditions) {
  bool open = false;
  bool cross = false;
  std::size_t at = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  while (at < conditions.size()) {
    while (at < conditions.size() && space(conditions[at])) ++at;
    std::size_t end = at;
    while (end < conditions.size() && !space(conditions[end])) ++end;
    if (end - at == 1) {
      open = open || conditions[at] == 'O' || conditions[at] == 'o';
      cross = cross || conditions[at] == 'X' || conditions[at] == 'x';
    }
    at = end;
  }
  return open && cross;
}

// ---- the collector

TwsHistoricalTradeCollector::TwsHistoricalTradeCollector(Ticker ticker, UtcDateTime start, UtcDateTime end,
                                                         TwsTradeEvidence evidence)
    : ticker_(std::move(ticker)), start_(start), end_(end), evidence_(std::move(evidence)) {
  source_ = ReplayMarketSource{ReplayProvider::Ib, ReplaySourceType::HistoricalTrades, infer_venue_key(ticker_),
                               std::string("IB Historical Trades")};
  // If the simulator cannot be made, the collector works without it: no settling print is ever
  // found, so paging runs through the whole window and finish() keeps all the events.
  if (evidence_.kind == TwsTradeEvidence::Kind::PaperEvidence && evidence_.paper) {
    try {
      simulator_.emplace(evidence_.paper->simulator());
    } catch (const InterpreterError& error) {
      quenlor::log::warn("paper evidence simulator unavailable for historical Time & Sales",
                         {{"provider", "tws"}, {"ticker", ticker_.to_string()}, {"error", error.text()}});
    }
  }
}

// Finds or creates the counts of one identity by linear probing. Page 0 marks a free slot, so
// callers must number pages from 1. The returned reference holds only until the next call, which
// may grow the table and move the slots.
TwsHistoricalTradeCollector::Counts& TwsHistoricalTradeCollector::CountTable::in(
    const TwsHistoricalTradeIdentity& identity, std::uint32_t page) {
  // Keeps the table at most half full, so probing always meets a free slot. With 4096 slots, 2048
  // identities fit (2 * 2048 is not above 4096) and the call after that doubles the table, even if
  // its identity is already there.
  if (2 * (used_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = TwsHistoricalTradeIdentityHash()(identity) & mask;
  while (slots_[at].counts.page != 0 && !(slots_[at].identity == identity)) at = (at + 1) & mask;
  Slot& slot = slots_[at];
  if (slot.counts.page == 0) {
    ++used_;
    slot.identity = identity;
  }
  // The per-page count is reset on an identity's first use in a new page, which saves a sweep over
  // the table between pages. The kept count is left alone, as it spans pages.
  if (slot.counts.page != page) {
    slot.counts.page = page;
    slot.counts.in_page = 0;
  }
  return slot.counts;
}

// Sizes start at 4096 and double, so they stay powers of two, as masking with size - 1 requires.
// Entries are placed again because the wider mask changes their slots; they are known to differ,
// so a free slot is all the search needs.
void TwsHistoricalTradeCollector::CountTable::grow() {
  std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 4096 : 2 * slots_.size()));
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.counts.page == 0) continue;
    std::size_t at = TwsHistoricalTradeIdentityHash()(slot.identity) & mask;
    while (slots_[at].counts.page != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

// Gives equal texts equal numbers, counted from 1 in order of first appearance, so identities
// compare integers instead of strings. Absent text is 0, while a present but empty text gets a
// number of its own; the two therefore stay different identities.
std::uint32_t TwsHistoricalTradeCollector::text_number(const std::optional<std::string>& text) {
  if (!text) return 0;
  if (const auto found = texts_.find(*text); found != texts_.end()) return found->second;
  const auto number = static_cast<std::uint32_t>(texts_.size() + 1);
  texts_.emplace(*text, number);
  return number;
}

// Price and size are compared by their bits, which makes equality exact and in step with the hash:
// 0.0 and -0.0 differ, and a NaN equals itself.
TwsHistoricalTradeIdentity TwsHistoricalTradeCollector::identity_of(const TwsHistoricalTradeRecord& record) {
  return {record.time,
          std::bit_cast<std::uint64_t>(record.price),
          std::bit_cast<std::uint64_t>(record.size.as_read),
          text_number(record.exchange),
          text_number(record.specialConditions),
          record.pastLimit,
          record.unreported};
}

// Adds a page's new prints to the events and returns where the next page should start, or nothing
// when the fetch is finished. Pages overlap on purpose, and genuine prints may be identical, so
// duplicates are settled by counting. If one page held a print twice and the next, starting in the
// same second, holds it three times, the first two occurrences are skipped and the third is kept.
std::optional<UtcDateTime> TwsHistoricalTradeCollector::ingest_page(
    UtcDateTime page_start, const std::vector<TwsHistoricalTradeRecord>& page) {
  if (page.empty()) return std::nullopt;
  auto instant = [](std::int64_t seconds) {
    const std::optional<UtcDateTime> time = utc_from_unix_seconds(seconds);
    if (!time) tws_runtime("invalid TWS historical tick time " + std::to_string(seconds));
    return *time;
  };
  std::int64_t latest_seconds = page.front().time;
  // Takes the maximum over the whole page, prints outside the window included, so the next cursor
  // does not depend on the order of the records.
  for (const TwsHistoricalTradeRecord& record : page) latest_seconds = std::max(latest_seconds, record.time);
  const UtcDateTime latest = instant(latest_seconds);

  // One map serves both counts: an identity's occurrence in this page is
  // compared with the most of it kept so far, this page's included.
  const std::uint32_t this_page = ++pages_;
  for (const TwsHistoricalTradeRecord& record : page) {
    const UtcDateTime time = instant(record.time);
    // The window is half-open: a print exactly at the start is kept, one exactly at the end is
    // not.
    if (time < start_ || time >= end_) continue;
    Counts& counts = seen_.in(identity_of(record), this_page);
    const std::uint32_t occurrence = ++counts.in_page;
    // The kept count is the highest occurrence number accepted so far, so only an occurrence
    // beyond it is a new print.
    if (counts.kept >= occurrence) continue;
    counts.kept = occurrence;
    // Only the first such print counts. The index is the current size because this event is
    // appended further down.
    if (!opening_print_index_ && record.specialConditions && is_opening_auction_print(*record.specialConditions)) {
      opening_print_index_ = events_.size();
    }
    TradeEvent event;
    event.ticker = ticker_;
    event.event_time = time;
    event.source_ordinal = events_.size();
    event.price = record.price;
    event.size = record.size.units;
    if (record.exchange && !record.exchange->empty()) event.exchange = record.exchange;
    if (record.specialConditions && !record.specialConditions->empty()) event.conditions.push_back(*record.specialConditions);
    event.source = source_;
    if (record.pastLimit) event.flags.emplace_back("past_limit");
    if (record.unreported) event.flags.emplace_back("unreported");
    // The simulator sees the kept events in order, and the first one it answers with true fixes
    // the cut. Later events are not shown to it.
    if (simulator_ && !settled_index_) {
      try {
        if (simulator_->observe(event)) settled_index_ = events_.size();
      } catch (const InterpreterError&) {
        // An observation that fails decides nothing.
      }
    }
    events_.push_back(std::move(event));
  }
  // Deciding stops the paging, not the loop above, so events after the deciding print may already
  // be stored; finish() removes them.
  const bool decided = (evidence_.kind == TwsTradeEvidence::Kind::OpeningAuction && opening_print_index_) ||
                       (evidence_.kind == TwsTradeEvidence::Kind::PaperEvidence && settled_index_);
  // A page below the full size means the bridge had no more to give; a latest print at or past the
  // end means the window is covered.
  if (decided || page.size() < kPageSize || latest >= end_) return std::nullopt;
  // A full page that ends in the second it started from brings the cursor no further. If the
  // previous page also ended there, asking again would loop, so the cursor moves on by one second.
  // When the very first page is like this there is no previous maximum yet, so the same second is
  // requested once more before it is left.
  if (latest == page_start && last_page_max_ == latest) {
    last_page_max_.reset();
    quenlor::log::warn("TWS Time & Sales second holds more prints than a page; the rest of it is skipped",
                       {{"provider", "tws"}, {"ticker", ticker_.to_string()}, {"second", rfc3339(latest)}});
    const UtcDateTime next = latest + 1s;
    if (next >= end_) return std::nullopt;
    return next;
  }
  last_page_max_ = latest;
  // The next page starts at the latest second itself, not one after it, because the page limit may
  // have cut that second in the middle. The counts drop the prints that come back.
  return latest;
}

// Keeps events up to and including the deciding print. When the print looked for never came, or
// the evidence is the whole window, nothing is cut. The events are moved out, so the collector is
// spent afterwards.
std::vector<TradeEvent> TwsHistoricalTradeCollector::finish() && {
  std::optional<std::size_t> last;
  if (evidence_.kind == TwsTradeEvidence::Kind::OpeningAuction) last = opening_print_index_;
  if (evidence_.kind == TwsTradeEvidence::Kind::PaperEvidence) last = settled_index_;
  if (last) events_.resize(*last + 1);
  return std::move(events_);
}

// ---- page and probe requests

std::vector<TwsHistoricalTradeRecord> request_tws_historical_tick_page(bridge::Socket& request,
                                                                       bridge::Socket& subscriber,
                                                                       const TwsCommand& command, std::int32_t req_id,
                                                                       bool* request_broken) {
  // Returns the prints of one request, gathered from single and batch events until the end event.
  // The acknowledgement only accepts the command; the data follows on the subscriber.
  send_and_acknowledge(request, command, "historical tick", request_broken);
  const std::string expected = std::string(kTicksTopic) + std::to_string(req_id);
  std::vector<TwsHistoricalTradeRecord> records;
  Clock::time_point idle = Clock::now();
  std::vector<std::string> frames;
  for (;;) {
    // Checked on every pass, also when messages keep arriving, so a busy stream of other requests'
    // replies cannot hold the wait open.
    if (Clock::now() - idle >= kReplyIdle) {
      tws_runtime("TWS historical tick request " + std::to_string(req_id) + " timed out after 30 seconds");
    }
    const bridge::ZmqStatus status = subscriber.receive_message(frames);
    if (status.timed_out()) continue;
    if (!status.ok()) tws_runtime(status.text());
    if (frames.size() != 2) continue;
    const std::string topic = bridge::utf8_lossy(frames[0]);
    // An exact match is needed because subscriptions work by prefix: request 12 must not take the
    // replies published for request 123.
    if (topic != expected && topic != kTwsErrorTopic) continue;
    if (!quenlor::codec::is_valid_utf8(frames[1])) {
      tws_runtime("TWS historical tick reply not UTF-8: " + bridge::utf8_error(frames[1]));
    }
    JsonValue payload;
    try {
      payload = quenlor::codec::read_json_text<JsonValue>(frames[1]);
    } catch (const quenlor::codec::CodecError& error) {
      tws_runtime("TWS historical tick JSON parse failed: " + error.message());
    }
    if (reply_req_id(payload) != req_id) continue;
    const auto event_member = payload.is_object() ? payload.find("event") : payload.end();
    if (!payload.is_object() || event_member == payload.end() || !event_member->is_string()) {
      tws_runtime("TWS historical tick event field missing");
    }
    // Copied out now because the payload is moved into a record reader below, which would leave a
    // reference into it unusable.
    const std::string event = event_member->get<std::string>();
    if (event == "historicalTicksLast") {
      try {
        records.push_back(read_historical_trade_record(std::move(payload)));
      } catch (const quenlor::codec::CodecError& error) {
        tws_runtime("TWS historical trade JSON parse failed: " + error.message());
      }
      idle = Clock::now();
    } else if (event == "historicalTicksLastBatch") {
      TwsHistoricalTradeBatch batch;
      try {
        batch = read_historical_trade_batch(std::move(payload));
      } catch (const quenlor::codec::CodecError& error) {
        tws_runtime("TWS historical trade batch JSON parse failed: " + error.message());
      }
      // The outer id was matched above, but each tick carries its own; one stray tick fails the
      // page, so prints of two requests are not mixed.
      const bool mismatched = batch.reqId != req_id ||
                              std::any_of(batch.ticks.begin(), batch.ticks.end(),
                                          [&](const TwsHistoricalTradeRecord& tick) { return tick.reqId != req_id; });
      if (mismatched) {
        tws_runtime("TWS historical trade batch contains a mismatched request id (expected " + std::to_string(req_id) +
                    ")");
      }
      records.insert(records.end(), std::make_move_iterator(batch.ticks.begin()),
                     std::make_move_iterator(batch.ticks.end()));
      idle = Clock::now();
    } else if (event == "historicalTicksEnd") {
      return records;
    } else if (event == "error" || event == "historicalTicksError") {
      const std::int64_t code = integer_or(payload, "errorCode", -1);
      const auto text = payload.find("error");
      const std::string message =
          text != payload.end() && text->is_string() ? text->get<std::string>() : "unknown historical tick error";
      TwsHistErrorClass verdict = classify_tws_historical_error(code, message);
      // No data is a normal end, returning whatever came before it. Informational messages and
      // server notices fall through and the wait goes on, without restarting the idle clock.
      if (verdict.kind == TwsHistErrorClass::Kind::NoData) return records;
      if (verdict.kind == TwsHistErrorClass::Kind::Failed) throw *verdict.error;
    } else {
      tws_runtime("unexpected TWS historical tick event " + event);
    }
    // A page holds 1000 prints; a bridge that sends far more is not a page.
    if (records.size() > kMaxPageRecords) {
      tws_runtime("TWS historical tick request " + std::to_string(req_id) + " sent more than " +
                  std::to_string(kMaxPageRecords) + " prints");
    }
  }
}

// Recognizes the timeout by its wording, so this must stay in step with the message thrown in
// request_tws_historical_tick_page. Failed acknowledgements, probe bar timeouts and the "sent more
// than" error do not match and are not retried.
bool is_tws_historical_tick_timeout(const InterpreterError& error) {
  const auto* runtime = error.get_if<InterpreterError::Runtime>();
  if (runtime == nullptr) return false;
  const std::string& text = runtime->message;
  return text.size() >= 28 && text.starts_with("TWS historical tick request ") &&
         text.find(" timed out after ") != std::string::npos;
}

std::vector<ReplayProbeBar> request_tws_execution_probe_bars(bridge::Socket& request, bridge::Socket& subscriber,
                                                             const TwsCommand& command, std::int32_t req_id,
                                                             bool* request_broken) {
  send_and_acknowledge(request, command, "probe bar", request_broken);
  // One reply carries the full set of bars, so a fixed deadline is enough and no progress has to
  // be tracked.
  const Clock::time_point deadline = Clock::now() + kReplyIdle;
  std::vector<std::string> frames;
  for (;;) {
    if (Clock::now() >= deadline) {
      tws_runtime("TWS probe bar request " + std::to_string(req_id) + " timed out after 30 seconds");
    }
    const bridge::ZmqStatus status = subscriber.receive_message(frames);
    if (status.timed_out()) continue;
    if (!status.ok()) tws_runtime(status.text());
    if (frames.size() != 2) continue;
    const std::string topic = bridge::utf8_lossy(frames[0]);
    const bool is_error = topic.starts_with(kTwsErrorTopic);
    // Another request's bars are not read at all.
    if (!is_error && (!topic.starts_with(kHistTopic) || hist_topic_req_id(topic) != req_id)) continue;
    TwsHistReply reply = read_hist_reply(topic, frames[1]);
    if (reply.req_id != req_id) continue;
    if (reply.kind == TwsHistReply::Kind::Bars) {
      std::vector<ReplayProbeBar> bars;
      bars.reserve(reply.bars.size());
      for (const OHLCVItem& item : reply.bars) {
        const UtcDateTime start = parse_tws_date(item.date);
        // The values go in as open, low, high, close, unlike the reply's order of high before low.
        // The end is set to one minute after the start, so the command has to ask for one-minute
        // bars.
        bars.push_back(ReplayProbeBar{item.open, item.low, item.high, item.close, start, start + 60s});
      }
      return bars;
    }
    if (reply.kind != TwsHistReply::Kind::BridgeError) continue;
    TwsHistErrorClass verdict = classify_tws_historical_error(reply.code, reply.message);
    // An empty result means the broker has no bars for the window; other failures are thrown.
    if (verdict.kind == TwsHistErrorClass::Kind::NoData) return {};
    if (verdict.kind == TwsHistErrorClass::Kind::Failed) throw *verdict.error;
  }
}

// Drops malformed bars and those outside the window, then sorts by start time. A bar needs only to
// overlap: for 09:30 to 10:00, the 09:29 bar ending at 09:30 goes, the 09:59 bar stays and the
// 10:00 bar goes.
std::vector<ReplayProbeBar> keep_probe_bars_in_window(std::vector<ReplayProbeBar> bars, UtcDateTime start,
                                                      UtcDateTime end) {
  auto positive = [](double v) { return std::isfinite(v) && v > 0; };
  std::erase_if(bars, [&](const ReplayProbeBar& bar) {
    // The explicit finite checks keep NaN and infinity out. The high needs no check of its own
    // against zero, as it is at least the low, which is positive.
    const bool well_formed = positive(bar.open) && positive(bar.close) && std::isfinite(bar.low) &&
                             std::isfinite(bar.high) && bar.low > 0 && bar.low <= bar.high &&
                             bar.start_time < bar.end_time;
    return !well_formed || !(bar.end_time > start) || !(bar.start_time < end);
  });
  std::stable_sort(bars.begin(), bars.end(),
                   [](const ReplayProbeBar& a, const ReplayProbeBar& b) { return a.start_time < b.start_time; });
  return bars;
}

// The opening price is the earliest bar's open, the closing price the latest bar's close. The bars
// need not be sorted; on equal start times the opening takes the first and the closing the last.
// If the chosen price is unusable the result is empty, with no fallback to another bar.
std::optional<double> auction_price(const std::vector<ReplayProbeBar>& bars, bool opening) {
  const ReplayProbeBar* pick = nullptr;
  for (const ReplayProbeBar& bar : bars) {
    if (pick == nullptr || (opening ? bar.start_time < pick->start_time : bar.start_time >= pick->start_time)) {
      pick = &bar;
    }
  }
  if (pick == nullptr) return std::nullopt;
  const double price = opening ? pick->open : pick->close;
  if (!std::isfinite(price) || price <= 0) return std::nullopt;
  return price;
}

// ---- the provider's fetches

std::vector<TradeEvent> TWSDataProvider::fetch_historical_trade_events_with_evidence(
    const Ticker& ticker, UtcDateTime start, UtcDateTime end, bool use_rth, const TwsTradeEvidence& evidence) const {
  if (!(start < end)) {
    tws_runtime("TWS historical tick window must satisfy start < end (" + rfc3339(start) + ".." + rfc3339(end) + ")");
  }
  (void)build_historical_ticks_msg(ticker, start, kValidationReqId, use_rth);
  // Read once, so the pages of one fetch all go to the same endpoint.
  const TwsEndpoint endpoint = state_->link.endpoint();
  if (endpoint.pub_port == 0 || endpoint.cmd_port == 0) tws_runtime("TWS provider is not connected");
  if (!state_->link.has_command_socket()) tws_runtime("TWS cmd socket is not initialized (service not connected?)");
  const std::string label = ticker.to_string();
  quenlor::log::info("requesting bounded historical Time & Sales",
                     {{"provider", "tws"}, {"ticker", label}, {"start", rfc3339(start)}, {"end", rfc3339(end)},
                      {"use_rth", use_rth}, {"evidence", evidence.log_text()}});
  const std::string pacing_key = get_contract_unique_id(ticker);
  TwsHistoricalTradeCollector collector(ticker, start, end, evidence);
  UtcDateTime cursor = start;
  std::size_t pages = 0;
  for (;;) {
    ++pages;
    std::vector<TwsHistoricalTradeRecord> page;
    // At most two tries per page, each with its own grant and request id. The new id makes late
    // replies to the timed-out try fail the id match, so they cannot mix into the second try's
    // page.
    for (int attempt = 1;; ++attempt) {
      PacingGrant grant = paced(*state_->pacing, pacing_key);
      const std::int32_t req_id = next_hist_req_ids(1);
      const TwsCommand command = build_historical_ticks_msg(ticker, cursor, req_id, use_rth);
      try {
        page = with_tws_historical_sockets(
            endpoint, [&](TwsHistoricalSockets& pair) {
              return request_tws_historical_tick_page(pair.request, pair.subscriber, command, req_id,
                                                      &pair.request_broken);
            });
        break;
      } catch (const InterpreterError& error) {
        // Only a timeout earns the second try. Prints received before it are discarded with the
        // failed call and the collector has not seen them, so the page can be requested again from
        // the same cursor.
        if (attempt >= 2 || !is_tws_historical_tick_timeout(error)) throw;
        quenlor::log::warn("retrying timed-out historical Time & Sales page",
                           {{"provider", "tws"}, {"ticker", label}, {"page_start", rfc3339(cursor)},
                            {"attempt", attempt}, {"max_attempts", 2}, {"error", error.text()}});
      }
    }
    state_->link.mark_connected();
    const std::optional<UtcDateTime> next = collector.ingest_page(cursor, page);
    if (!next) break;
    // Tested only when another page is wanted, so a tape that ends exactly on page 10,000 still
    // succeeds.
    if (pages >= kMaxPages) {
      tws_runtime("TWS historical tick pagination exceeded " + std::to_string(kMaxPages) + " pages for " + label);
    }
    cursor = *next;
  }
  std::vector<TradeEvent> events = std::move(collector).finish();
  quenlor::log::info("completed bounded historical Time & Sales request",
                     {{"provider", "tws"}, {"ticker", label}, {"start", rfc3339(start)}, {"end", rfc3339(end)},
                      {"evidence", evidence.log_text()}, {"pages", pages}, {"trade_count", events.size()}});
  return events;
}

std::vector<ReplayProbeBar> TWSDataProvider::fetch_execution_bars(const Ticker& ticker, UtcDateTime start,
                                                                  UtcDateTime end, const std::string& what_to_show,
                                                                  bool use_rth) const {
  if (!(start < end)) {
    tws_runtime("TWS probe window must satisfy start < end (" + rfc3339(start) + ".." + rfc3339(end) + ")");
  }
  // Counted in whole seconds; a window of exactly one day still passes.
  if (std::chrono::duration_cast<std::chrono::seconds>(end - start).count() > kLongestProbeSecs) {
    tws_runtime("TWS probe window " + rfc3339(start) + ".." + rfc3339(end) + " exceeds the " +
                std::to_string(kLongestProbeSecs) + "s single-request span");
  }
  (void)build_execution_probe_bars_msg(ticker, start, end, kValidationReqId, use_rth, what_to_show);
  const TwsEndpoint endpoint = state_->link.endpoint();
  if (endpoint.pub_port == 0 || endpoint.cmd_port == 0) tws_runtime("TWS provider is not connected");
  const std::string pacing_key = get_contract_unique_id(ticker);
  std::vector<ReplayProbeBar> bars;
  {
    // The grant lives for this block only and is given up before the bars are filtered. There is a
    // single try: a timeout goes straight to the caller.
    PacingGrant grant = paced(*state_->pacing, pacing_key);
    const std::int32_t req_id = next_hist_req_ids(1);
    const TwsCommand command = build_execution_probe_bars_msg(ticker, start, end, req_id, use_rth, what_to_show);
    bars = with_tws_historical_sockets(endpoint, [&](TwsHistoricalSockets& pair) {
      return request_tws_execution_probe_bars(pair.request, pair.subscriber, command, req_id, &pair.request_broken);
    });
  }
  return keep_probe_bars_in_window(std::move(bars), start, end);
}

std::pair<std::optional<double>, std::optional<double>> TWSDataProvider::fetch_historical_auction_bid_ask(
    const Ticker& ticker, UtcDateTime start, UtcDateTime end, bool use_rth, bool opening) const {
  // The two sides run at once, each on a thread (and socket pair) of its own.
  auto side = [&](const char* what) { return fetch_execution_bars(ticker, start, end, what, use_rth); };
  // The threads use this call's arguments by reference. That holds because a future from
  // std::async waits for its thread when destroyed, so neither thread can outlive the call, even
  // if an exception leaves early.
  std::future<std::vector<ReplayProbeBar>> bid = std::async(std::launch::async, side, "BID");
  std::future<std::vector<ReplayProbeBar>> ask = std::async(std::launch::async, side, "ASK");
  auto price = [&](std::future<std::vector<ReplayProbeBar>>& fetch, const char* name) -> std::optional<double> {
    try {
      // get() rethrows what the fetch threw on its thread. An InterpreterError costs only that
      // side's price; other exception types pass on to the caller.
      return auction_price(fetch.get(), opening);
    } catch (const InterpreterError& error) {
      quenlor::log::warn(std::string("historical auction ") + name + " unavailable",
                         {{"provider", "tws"}, {"ticker", ticker.to_string()}, {"error", error.text()}});
      return std::nullopt;
    }
  };
  std::optional<double> bid_price = price(bid, "bid");
  std::optional<double> ask_price = price(ask, "ask");
  // One side is enough for a result, with the other left empty. Only when both are missing does
  // the call fail, so the returned pair holds at least one price.
  if (!bid_price && !ask_price) {
    tws_runtime("TWS historical bid and ask are unavailable for " + ticker.to_string() + " [" + rfc3339(start) + ", " +
                rfc3339(end) + ")");
  }
  return {bid_price, ask_price};
}

}  // namespace zir
