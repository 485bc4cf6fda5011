#include "ordano/model/responses_sse.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "common/codec/json_value_codec.h"
#include "common/codec/utf8.h"
#include "common/http/sse_parser.h"
#include "common/log/log.h"
#include "ordano/model/rate_limits.h"

namespace ordano::api {

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

// A delay longer than this counts as none: a server asking for more is not
// asking for a retry.
constexpr std::chrono::hours kLongestRetryAfter{1};

const std::regex& rate_limit_regex() {
  static const std::regex pattern(R"(try again in\s*(\d+(?:\.\d+)?)\s*(s|ms|seconds?))",
                                  std::regex::ECMAScript | std::regex::icase);
  return pattern;
}


// A text member: absent when missing or null, a wrong type fails the event.
bool optional_text(const Json& doc, const char* key, std::optional<std::string>& out) {
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool optional_i64(const Json& doc, const char* key, std::optional<std::int64_t>& out) {
  const auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return true;
  if (it->is_number_integer()) {
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = it->get<std::int64_t>();
    return true;
  }
  return false;
}

struct SseEventDoc {
  std::string type;
  std::optional<Json> response;
  std::optional<Json> item;
  std::optional<std::string> delta;
  std::optional<std::int64_t> summary_index;
  std::optional<std::int64_t> content_index;
};

std::optional<SseEventDoc> read_event(const Json& doc, std::string& error) {
  if (!doc.is_object()) {
    error = "invalid type: expected struct ResponsesStreamEvent";
    return std::nullopt;
  }
  SseEventDoc e;
  const auto type = doc.find("type");
  if (type == doc.end()) {
    error = "missing field `type`";
    return std::nullopt;
  }
  if (!type->is_string()) {
    error = "invalid type for `type`, expected a string";
    return std::nullopt;
  }
  e.type = type->get<std::string>();
  if (const auto it = doc.find("response"); it != doc.end() && !it->is_null()) e.response = *it;
  if (const auto it = doc.find("item"); it != doc.end() && !it->is_null()) e.item = *it;
  if (!optional_text(doc, "delta", e.delta) || !optional_i64(doc, "summary_index", e.summary_index) ||
      !optional_i64(doc, "content_index", e.content_index)) {
    error = "invalid type of a member";
    return std::nullopt;
  }
  return e;
}

// One pass over an event's JSON without building it: the members a delta
// event needs, and whether "response" or "item" are there (those events are
// read whole). The whole text is still checked to be JSON.
class EventScanner final : public nlohmann::json_sax<Json> {
 public:
  SseEventDoc doc;
  bool has_type = false;
  bool needs_values = false;  // "response" or "item" present
  bool bad = false;           // a member of the wrong type, or not an object

  bool null() override { return scalar(Kind::Null); }
  bool boolean(bool) override { return scalar(Kind::Other); }
  bool number_integer(number_integer_t v) override {
    if (depth_ == 1) integer(static_cast<std::int64_t>(v), true);
    return scalar(Kind::Integer);
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (depth_ == 1) integer(static_cast<std::int64_t>(v), v <= static_cast<number_unsigned_t>(INT64_MAX));
    return scalar(Kind::Integer);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
  bool string(string_t& v) override {
    if (depth_ == 1) {
      if (key_ == "type") {
        doc.type = std::move(v);
        has_type = true;
      } else if (key_ == "delta") {
        doc.delta = std::move(v);
      }
    }
    return scalar(Kind::String);
  }
  bool binary(binary_t&) override { return scalar(Kind::Other); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Kind { Null, Integer, String, Other };

  bool open() {
    if (depth_ == 0 && started_) bad = true;
    if (depth_ == 1) member(Kind::Other);
    if (depth_ == 0) started_ = true;
    ++depth_;
    return true;
  }
  bool scalar(Kind kind) {
    if (depth_ == 0) bad = true;  // the event is not an object
    if (depth_ == 1) member(kind);
    return true;
  }
  void integer(std::int64_t v, bool fits) {
    if (!fits) return;
    if (key_ == "summary_index") doc.summary_index = v;
    if (key_ == "content_index") doc.content_index = v;
  }
  // Type checks of the members read; null counts as absent.
  void member(Kind kind) {
    if (kind == Kind::Null) return;
    if (key_ == "response" || key_ == "item") needs_values = true;
    if (key_ == "type" && kind != Kind::String) bad = true;
    if (key_ == "delta" && kind != Kind::String) bad = true;
    if ((key_ == "summary_index" || key_ == "content_index") && kind != Kind::Integer) bad = true;
  }

  int depth_ = 0;
  bool started_ = false;
  std::string key_;
};

// A hand scanner for the common case, a flat event of strings and numbers:
// validates the whole text as JSON and takes the members a delta event
// needs. Anything it does not handle (nesting, a response or an item,
// duplicate or odd members) gives none, and the general reader decides.
class FlatEventScanner {
 public:
  explicit FlatEventScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<SseEventDoc> scan() {
    SseEventDoc doc;
    bool has_type = false;
    ws();
    if (!eat('{')) return std::nullopt;
    ws();
    if (!eat('}')) {
      for (;;) {
        std::string key;
        if (!string_value(&key)) return std::nullopt;
        ws();
        if (!eat(':')) return std::nullopt;
        ws();
        if (key == "type" || key == "delta") {
          std::string value;
          if (!string_value(&value)) return std::nullopt;
          if (key == "type") {
            if (has_type) return std::nullopt;
            doc.type = std::move(value);
            has_type = true;
          } else {
            if (doc.delta) return std::nullopt;
            doc.delta = std::move(value);
          }
        } else if (key == "summary_index" || key == "content_index") {
          std::int64_t v = 0;
          if (!integer(v)) return std::nullopt;
          (key == "summary_index" ? doc.summary_index : doc.content_index) = v;
        } else if (key == "response" || key == "item") {
          return std::nullopt;
        } else if (!skip_scalar()) {
          return std::nullopt;
        }
        ws();
        if (eat(',')) {
          ws();
          continue;
        }
        if (eat('}')) break;
        return std::nullopt;
      }
    }
    ws();
    if (p_ != end_ || !has_type) return std::nullopt;
    return doc;
  }

 private:
  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool eat(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  // A string without escapes other than the simple ones; UTF-8 checked.
  bool string_value(std::string* out) {
    if (!eat('"')) return false;
    const char* start = p_;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (out) out->append(start, p_);
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (out) out->append(start, p_);
        if (++p_ >= end_) return false;
        switch (*p_) {
          case '"': if (out) *out += '"'; break;
          case '\\': if (out) *out += '\\'; break;
          case '/': if (out) *out += '/'; break;
          case 'b': if (out) *out += '\b'; break;
          case 'f': if (out) *out += '\f'; break;
          case 'n': if (out) *out += '\n'; break;
          case 'r': if (out) *out += '\r'; break;
          case 't': if (out) *out += '\t'; break;
          default: return false;  // \u and anything else: the general reader
        }
        start = ++p_;
        continue;
      }
      if (c >= 0x80) {
        const std::size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || p_ + n > end_ || !quenlor::codec::is_valid_utf8(std::string_view(p_, n))) return false;
        p_ += n;
        continue;
      }
      ++p_;
    }
    return false;
  }
  bool integer(std::int64_t& v) {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ >= end_ || *p_ < '0' || *p_ > '9' || (*p_ == '0' && p_ + 1 < end_ && p_[1] >= '0' && p_[1] <= '9')) return false;
    const auto r = std::from_chars(start, end_, v);
    if (r.ec != std::errc()) return false;
    p_ = r.ptr;
    return p_ >= end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E');
  }
  bool skip_scalar() {
    if (p_ >= end_) return false;
    if (*p_ == '"') return string_value(nullptr);
    for (std::string_view word : {"true", "false", "null"}) {
      if (static_cast<std::size_t>(end_ - p_) >= word.size() && std::string_view(p_, word.size()) == word) {
        p_ += word.size();
        return true;
      }
    }
    // A number: -? int frac? exp?
    if (*p_ == '-') ++p_;
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    return true;
  }

  const char* p_;
  const char* end_;
};

// The event of a frame: scanned, and read whole when it carries a response
// or an item. None with the reader's message when it is not an event.
std::optional<SseEventDoc> read_frame(const std::string& data, std::string& error) {
  EventScanner scanner;
  if (!Json::sax_parse(data, &scanner, nlohmann::json::input_format_t::json, true)) {
    error = "expected value";
    return std::nullopt;
  }
  if (scanner.bad) {
    error = "invalid type of a member";
    return std::nullopt;
  }
  if (!scanner.has_type) {
    error = "missing field `type`";
    return std::nullopt;
  }
  if (!scanner.needs_values) return std::move(scanner.doc);
  return read_event(Json::parse(data), error);
}

std::optional<ResponseItem> read_item(Json item) {
  try {
    return quenlor::codec::read_json_value<ResponseItem>(std::move(item));
  } catch (const std::exception& error) {
    quenlor::log::debug(std::string("failed to parse ResponseItem from output_item.done: ") + error.what());
    return std::nullopt;
  }
}

struct Completed {
  std::string id;
  std::optional<TokenUsage> usage;
};

// Throws std::runtime_error with the reader's text.
Completed read_completed(const Json& response) {
  if (!response.is_object()) throw std::runtime_error("invalid type: expected struct ResponseCompleted");
  const auto id = response.find("id");
  if (id == response.end()) throw std::runtime_error("missing field `id`");
  if (!id->is_string()) throw std::runtime_error("invalid type for `id`, expected a string");
  Completed out{id->get<std::string>(), std::nullopt};
  const auto usage = response.find("usage");
  if (usage == response.end() || usage->is_null()) return out;
  if (!usage->is_object()) throw std::runtime_error("invalid type for `usage`, expected struct ResponseCompletedUsage");
  const auto required = [](const Json& doc, const char* key) {
    std::optional<std::int64_t> value;
    if (!optional_i64(doc, key, value)) throw std::runtime_error(std::string("invalid type for `") + key + "`, expected i64");
    if (!value) throw std::runtime_error(std::string("missing field `") + key + "`");
    return *value;
  };
  TokenUsage t;
  t.input_tokens = required(*usage, "input_tokens");
  if (const auto d = usage->find("input_tokens_details"); d != usage->end() && !d->is_null()) {
    t.cached_input_tokens = required(*d, "cached_tokens");
  }
  t.output_tokens = required(*usage, "output_tokens");
  if (const auto d = usage->find("output_tokens_details"); d != usage->end() && !d->is_null()) {
    t.reasoning_output_tokens = required(*d, "reasoning_tokens");
  }
  t.total_tokens = required(*usage, "total_tokens");
  out.usage = t;
  return out;
}

std::optional<ResponseError> read_error(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  ResponseError e;
  if (!optional_text(value, "type", e.type) || !optional_text(value, "code", e.code) ||
      !optional_text(value, "message", e.message) || !optional_text(value, "plan_type", e.plan_type) ||
      !optional_i64(value, "resets_at", e.resets_at)) {
    return std::nullopt;
  }
  return e;
}

ApiError classify_failure(const Json& response) {
  ApiError failure = ApiError::stream("response.failed event received");
  if (!response.is_object()) return failure;
  const auto it = response.find("error");
  if (it == response.end()) return failure;
  const auto error = read_error(*it);
  if (!error) return failure;
  ApiError out;
  if (error->code == "context_length_exceeded") {
    out.kind = ApiError::Kind::ContextWindowExceeded;
  } else if (error->code == "insufficient_quota") {
    out.kind = ApiError::Kind::QuotaExceeded;
  } else if (error->code == "usage_not_included") {
    out.kind = ApiError::Kind::UsageNotIncluded;
  } else {
    out.kind = ApiError::Kind::Retryable;
    out.message = error->message.value_or("");
    if (const auto delay = try_parse_retry_after(*error)) {
      out.delay = std::chrono::duration_cast<std::chrono::milliseconds>(*delay);
    }
  }
  return out;
}

}  // namespace

std::optional<std::chrono::nanoseconds> try_parse_retry_after(const ResponseError& error) {
  if (error.code != "rate_limit_exceeded" || !error.message) return std::nullopt;
  std::smatch match;
  if (!std::regex_search(*error.message, match, rate_limit_regex())) return std::nullopt;
  double number = 0;
  try {
    number = std::stod(match[1].str());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::string unit = match[2].str();
  for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::chrono::duration<double> seconds;
  if (unit == "s" || unit.starts_with("second")) {
    seconds = std::chrono::duration<double>(number);
  } else if (unit == "ms") {
    seconds = std::chrono::duration<double, std::milli>(std::trunc(number));
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(seconds.count()) || seconds > kLongestRetryAfter) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(seconds);
}

SsePoll feed_until_frame(ByteStream& bytes, quenlor::http::SseParser& parser,
                         std::optional<std::chrono::steady_clock::time_point> deadline,
                         const std::function<bool()>& frame_ready) {
  while (!frame_ready()) {
    ByteItem item = bytes.next(deadline);
    switch (item.kind) {
      case ByteItem::Kind::Chunk:
        if (parser.feed(item.chunk) == quenlor::http::SseParser::Status::too_large) {
          return {SsePoll::Outcome::Error,
                  "Parse error: an event is larger than " + std::to_string(kMaxSseEventBytes >> 20) + " MiB"};
        }
        break;
      case ByteItem::Kind::Error:
        return {SsePoll::Outcome::Error, std::string("Transport error: ") + item.error->what()};
      case ByteItem::Kind::Timeout:
        return {SsePoll::Outcome::Timeout, {}};
      case ByteItem::Kind::End:
        return {SsePoll::Outcome::End, {}};
    }
  }
  return {};
}

void process_sse(ByteStream& bytes, ResponseSender& sender, std::chrono::milliseconds idle_timeout,
                 SseTelemetry* telemetry) {
  std::deque<std::pair<std::string, std::string>> frames;  // name, data
  quenlor::http::SseParser parser(
      [&](const quenlor::http::SseEvent& event) {
        frames.emplace_back(event.type, event.data);
        return true;
      },
      kMaxSseEventBytes);
  std::optional<Completed> completed;
  std::optional<ApiError> failure;

  for (;;) {
    const auto start = Clock::now();
    const auto deadline = idle_deadline(idle_timeout);
    SsePoll poll = feed_until_frame(bytes, parser, deadline, [&] { return !frames.empty(); });
    // A flat event that scans is valid UTF-8 already: only the others are checked.
    std::optional<SseEventDoc> flat;
    if (poll.outcome == SsePoll::Outcome::Event) {
      poll.kind = std::move(frames.front().first);
      poll.text = std::move(frames.front().second);
      frames.pop_front();
      flat = FlatEventScanner(poll.text).scan();
      if (!flat && !quenlor::codec::is_valid_utf8(poll.text)) {
        poll = {SsePoll::Outcome::Error, "UTF8 error: invalid utf-8 sequence in an event"};
      }
    }
    if (telemetry) telemetry->on_sse_poll(poll, Clock::now() - start);

    switch (poll.outcome) {
      case SsePoll::Outcome::Error:
        quenlor::log::debug("SSE Error: " + poll.text);
        sender.send(ApiError::stream(poll.text));
        return;
      case SsePoll::Outcome::Timeout:
        sender.send(ApiError::stream("idle timeout waiting for SSE"));
        return;
      case SsePoll::Outcome::End:
        if (completed) {
          sender.send(ResponseEvent::completed(std::move(completed->id), std::move(completed->usage)));
        } else {
          sender.send(failure ? std::move(*failure) : ApiError::stream("stream closed before response.completed"));
        }
        return;
      case SsePoll::Outcome::Event: break;
    }

    if (quenlor::log::enabled(quenlor::log::Level::trace)) quenlor::log::trace("SSE event: " + poll.text);
    std::string error;
    std::optional<SseEventDoc> event = flat ? std::move(flat) : read_frame(poll.text, error);
    if (!event) {
      quenlor::log::debug("Failed to parse SSE event: " + error + ", data: " + poll.text);
      continue;
    }
    using K = ResponseEvent::Kind;
    const std::string& type = event->type;
    bool delivered = true;
    if (type == "response.created") {
      if (event->response) sender.send(ResponseEvent::created());  // a consumer gone is noticed later
    } else if (type == "response.output_item.added" || type == "response.output_item.done") {
      if (event->item) {
        if (auto item = read_item(std::move(*event->item))) {
          delivered = sender.send(ResponseEvent::item_event(
              type == "response.output_item.added" ? K::OutputItemAdded : K::OutputItemDone, std::move(*item)));
        }
      }
    } else if (type == "response.output_text.delta") {
      if (event->delta) delivered = sender.send(ResponseEvent::text_delta(K::OutputTextDelta, std::move(*event->delta)));
    } else if (type == "response.reasoning_summary_text.delta") {
      if (event->delta && event->summary_index) {
        delivered = sender.send(ResponseEvent::text_delta(K::ReasoningSummaryDelta, std::move(*event->delta), *event->summary_index));
      }
    } else if (type == "response.reasoning_text.delta") {
      if (event->delta && event->content_index) {
        delivered = sender.send(ResponseEvent::text_delta(K::ReasoningContentDelta, std::move(*event->delta), *event->content_index));
      }
    } else if (type == "response.reasoning_summary_part.added") {
      if (event->summary_index) {
        delivered = sender.send(ResponseEvent::text_delta(K::ReasoningSummaryPartAdded, {}, *event->summary_index));
      }
    } else if (type == "response.completed") {
      if (event->response) {
        try {
          completed = read_completed(*event->response);
        } catch (const std::exception& e) {
          const std::string text = std::string("failed to parse ResponseCompleted: ") + e.what();
          quenlor::log::debug(text);
          failure = ApiError::stream(text);
        }
      }
    } else if (type == "response.failed") {
      if (event->response) failure = classify_failure(*event->response);
    }
    if (!delivered) return;
  }
}

ResponseStream spawn_response_stream(StreamResponse response, std::chrono::milliseconds idle_timeout,
                                     std::shared_ptr<SseTelemetry> telemetry) {
  RateLimitSnapshot snapshot = parse_rate_limit(response.headers);
  auto [tx, rx] = make_event_queue<ApiResult>(kEventQueueCapacity);
  std::thread([bytes = std::move(response.bytes), tx = std::move(tx), idle_timeout, telemetry = std::move(telemetry),
               snapshot = std::move(snapshot)]() mutable {
    tx.send(ResponseEvent::rate_limit_event(std::move(snapshot)));
    process_sse(*bytes, tx, idle_timeout, telemetry.get());
  }).detach();
  return std::move(rx);
}

ResponseStream stream_from_fixture(const std::filesystem::path& path, std::chrono::milliseconds idle_timeout) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ApiError::stream("cannot open " + path.string() + ": " + std::strerror(errno));
  std::string text;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    text += line;
    text += "\n\n";
  }
  if (in.bad()) throw ApiError::stream("failed to read " + path.string());
  if (!quenlor::codec::is_valid_utf8(text)) throw ApiError::stream("stream did not contain valid UTF-8");
  auto [tx, rx] = make_event_queue<ApiResult>(kEventQueueCapacity);
  std::thread([text = std::move(text), tx = std::move(tx), idle_timeout]() mutable {
    MemoryByteStream bytes({std::move(text)});
    process_sse(bytes, tx, idle_timeout, nullptr);
  }).detach();
  return std::move(rx);
}

}  // namespace ordano::api
