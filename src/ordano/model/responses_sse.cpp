#include "ordano/model/responses_sse.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The delay a rate-limit message asks for, as written: the number and its unit.
struct RetryAfterText {
  std::string_view number;
  bool milliseconds = false;
};

// The first place in `message` holding "try again in", blanks, a number
// (digits, then "." and digits when a digit follows the point), blanks and a
// unit beginning with "s" (seconds: "s", "sec", "seconds") or "ms", letters
// in any case. One pass over the text: a backtracking pattern matcher
// recurses once per character and overflows the stack on a long run of
// blanks or digits.
std::optional<RetryAfterText> find_retry_after(std::string_view message) {
  const auto is_blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  constexpr std::string_view kLead = "try again in";
  const std::size_t n = message.size();
  for (std::size_t at = 0; at + kLead.size() <= n; ++at) {
    if (!std::equal(kLead.begin(), kLead.end(), message.begin() + static_cast<std::ptrdiff_t>(at),
                    [&](char lead, char c) { return lead == lower(c); })) {
      continue;
    }
    std::size_t p = at + kLead.size();
    while (p < n && is_blank(message[p])) ++p;
    const std::size_t start = p;
    while (p < n && is_digit(message[p])) ++p;
    if (p == start) continue;
    if (p + 1 < n && message[p] == '.' && is_digit(message[p + 1])) {
      p += 2;
      while (p < n && is_digit(message[p])) ++p;
    }
    const std::string_view number = message.substr(start, p - start);
    while (p < n && is_blank(message[p])) ++p;
    if (p < n && lower(message[p]) == 's') return RetryAfterText{number, false};
    if (p + 1 < n && lower(message[p]) == 'm' && lower(message[p + 1]) == 's') {
      return RetryAfterText{number, true};
    }
  }
  return std::nullopt;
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

// `text` is the literal (a length test, then one fixed-size comparison).
template <std::size_t N>
bool is(std::string_view text, const char (&literal)[N]) {
  return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}

// The event types the parser acts on; every other type is passed over.
enum class EventType {
  Other,
  Created,
  OutputItemAdded,
  OutputItemDone,
  OutputTextDelta,
  ReasoningSummaryDelta,
  ReasoningContentDelta,
  ReasoningSummaryPartAdded,
  Completed,
  Failed,
};

EventType classify(std::string_view type) {
  // By length first: one comparison of the text at most.
  switch (type.size()) {
    case 15: return is(type, "response.failed") ? EventType::Failed : EventType::Other;
    case 16: return is(type, "response.created") ? EventType::Created : EventType::Other;
    case 18: return is(type, "response.completed") ? EventType::Completed : EventType::Other;
    case 25: return is(type, "response.output_item.done") ? EventType::OutputItemDone : EventType::Other;
    case 26:
      if (is(type, "response.output_text.delta")) return EventType::OutputTextDelta;
      return is(type, "response.output_item.added") ? EventType::OutputItemAdded : EventType::Other;
    case 29: return is(type, "response.reasoning_text.delta") ? EventType::ReasoningContentDelta : EventType::Other;
    case 37:
      if (is(type, "response.reasoning_summary_text.delta")) return EventType::ReasoningSummaryDelta;
      return is(type, "response.reasoning_summary_part.added") ? EventType::ReasoningSummaryPartAdded : EventType::Other;
    default: return EventType::Other;
  }
}

struct SseEventDoc {
  EventType type = EventType::Other;
  std::optional<Json> response;
  std::optional<Json> item;
  std::optional<std::string> delta;
  std::optional<std::int64_t> summary_index;
  std::optional<std::int64_t> content_index;
  // The flat scanner leaves the delta in the frame's text: where its quoted
  // content lies and whether it holds escapes (take_delta makes it the text).
  bool delta_in_text = false;
  bool delta_escaped = false;
  std::size_t delta_at = 0;
  std::size_t delta_size = 0;
};

// The delta the flat scanner found, made out of the frame's own text in
// place (escapes decoded): the event needs no copy of it.
void take_delta(SseEventDoc& doc, std::string& text) {
  if (!doc.delta_in_text) return;
  char* const out = text.data();
  const char* in = text.data() + doc.delta_at;
  const char* const end = in + doc.delta_size;
  std::size_t n = 0;
  if (!doc.delta_escaped) {
    std::memmove(out, in, doc.delta_size);
    n = doc.delta_size;
  } else {
    // Decoding never writes past what it has read.
    while (in < end) {
      char c = *in++;
      if (c == '\\') {
        switch (*in++) {
          case 'b': c = '\b'; break;
          case 'f': c = '\f'; break;
          case 'n': c = '\n'; break;
          case 'r': c = '\r'; break;
          case 't': c = '\t'; break;
          default: c = in[-1]; break;  // '"', '\\' and '/' stand for themselves
        }
      }
      out[n++] = c;
    }
  }
  text.resize(n);
  doc.delta = std::move(text);
  doc.delta_in_text = false;
}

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
  e.type = classify(type->get_ref<const std::string&>());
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
// read whole). The whole text is still checked to be JSON, and to nest no
// deeper than kMaxSseEventDepth (the scan stops there).
class EventScanner final : public nlohmann::json_sax<Json> {
 public:
  SseEventDoc doc;
  bool has_type = false;
  bool needs_values = false;  // "response" or "item" present
  bool bad = false;           // a member of the wrong type, or not an object
  bool too_deep = false;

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
        doc.type = classify(v);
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
    if (++depth_ > kMaxSseEventDepth) {
      too_deep = true;
      return false;
    }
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

  std::size_t depth_ = 0;
  bool started_ = false;
  std::string key_;
};

// The first byte from `p` on that a JSON string cannot take as it stands:
// a quote, a backslash, a control character or a byte of a multi-byte
// character (`end` when there is none).
const char* plain_run_end(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed: bytes from 0x80 up count as below the blank too.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
  }
  return end;
}

// A hand scanner for the common case, a flat event of strings and numbers:
// validates the whole text as JSON and takes the members a delta event
// needs. Anything it does not handle (nesting, a response or an item,
// duplicate or odd members) gives none, and the general reader decides.
class FlatEventScanner {
 public:
  explicit FlatEventScanner(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<SseEventDoc> scan() {
    SseEventDoc doc;
    bool has_type = false;
    std::string key_text;  // a key with escapes, decoded
    ws();
    if (!eat('{')) return std::nullopt;
    ws();
    if (!eat('}')) {
      for (;;) {
        std::string_view key;
        if (!string_view_value(key, key_text)) return std::nullopt;
        ws();
        if (!eat(':')) return std::nullopt;
        ws();
        switch (member_of(key)) {
          case Member::Type: {
            if (has_type) return std::nullopt;
            std::string_view type;
            std::string type_text;
            if (!string_view_value(type, type_text)) return std::nullopt;
            doc.type = classify(type);
            has_type = true;
            break;
          }
          case Member::Delta: {
            if (doc.delta_in_text) return std::nullopt;
            const char* open = p_;
            if (!string_value(nullptr)) return std::nullopt;
            doc.delta_in_text = true;
            doc.delta_escaped = escaped_;
            doc.delta_at = static_cast<std::size_t>(open + 1 - begin_);
            doc.delta_size = static_cast<std::size_t>(p_ - open - 2);
            break;
          }
          case Member::SummaryIndex:
          case Member::ContentIndex: {
            std::int64_t v = 0;
            if (!integer(v)) return std::nullopt;
            (member_of(key) == Member::SummaryIndex ? doc.summary_index : doc.content_index) = v;
            break;
          }
          case Member::Nested: return std::nullopt;
          case Member::Other:
            if (!skip_scalar()) return std::nullopt;
            break;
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
  enum class Member { Type, Delta, SummaryIndex, ContentIndex, Nested, Other };
  // The members a delta event needs; "response" and "item" send the event
  // to the general reader.
  static Member member_of(std::string_view key) {
    switch (key.size()) {
      case 4:
        if (is(key, "type")) return Member::Type;
        return is(key, "item") ? Member::Nested : Member::Other;
      case 5: return is(key, "delta") ? Member::Delta : Member::Other;
      case 8: return is(key, "response") ? Member::Nested : Member::Other;
      case 13:
        if (is(key, "summary_index")) return Member::SummaryIndex;
        return is(key, "content_index") ? Member::ContentIndex : Member::Other;
      default: return Member::Other;
    }
  }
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
  // `escaped_` tells whether it held any.
  bool string_value(std::string* out) {
    escaped_ = false;
    if (!eat('"')) return false;
    const char* start = p_;
    for (;;) {
      p_ = plain_run_end(p_, end_);
      if (p_ >= end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        if (out) out->append(start, p_);
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped_ = true;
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
      // c >= 0x80: one whole, valid character.
      const std::size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      if (n == 0 || p_ + n > end_ || !quenlor::codec::is_valid_utf8(std::string_view(p_, n))) return false;
      p_ += n;
    }
  }
  // The string as a view of the text when it has no escapes, else decoded
  // into `scratch`.
  bool string_view_value(std::string_view& view, std::string& scratch) {
    const char* open = p_;
    if (!string_value(nullptr)) return false;
    if (!escaped_) {
      view = std::string_view(open + 1, static_cast<std::size_t>(p_ - open - 2));
      return true;
    }
    p_ = open;
    scratch.clear();
    if (!string_value(&scratch)) return false;
    view = scratch;
    return true;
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
    if (*p_ != '-' && (*p_ < '0' || *p_ > '9')) {
      for (std::string_view word : {"true", "false", "null"}) {
        if (static_cast<std::size_t>(end_ - p_) >= word.size() && std::string_view(p_, word.size()) == word) {
          p_ += word.size();
          return true;
        }
      }
      return false;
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

  const char* begin_;
  const char* p_;
  const char* end_;
  bool escaped_ = false;
};

// The event of a frame: scanned, and read whole when it carries a response
// or an item. None with the reader's message when it is not an event.
std::optional<SseEventDoc> read_frame(const std::string& data, std::string& error) {
  EventScanner scanner;
  if (!Json::sax_parse(data, &scanner, nlohmann::json::input_format_t::json, true)) {
    error = scanner.too_deep ? too_deep_event_text() : "expected value";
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

bool nests_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

std::optional<std::chrono::nanoseconds> try_parse_retry_after(const ResponseError& error) {
  if (error.code != "rate_limit_exceeded" || !error.message) return std::nullopt;
  const std::optional<RetryAfterText> found = find_retry_after(*error.message);
  if (!found) return std::nullopt;
  double number = 0;
  try {
    number = std::stod(std::string(found->number));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::chrono::duration<double> seconds(number);
  if (found->milliseconds) seconds = std::chrono::duration<double, std::milli>(std::trunc(number));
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
  // The frames of the chunk being read, in slots reused from chunk to chunk.
  struct Frame {
    std::string name;
    std::string data;
  };
  std::vector<Frame> frames;
  std::size_t taken = 0, filled = 0;
  quenlor::http::SseParser parser(
      [&](quenlor::http::SseEvent& event) {
        // Taken, not copied: the parser drops the event after this call.
        if (filled == frames.size()) frames.emplace_back();
        frames[filled].name.swap(event.type);
        frames[filled].data.swap(event.data);
        ++filled;
        return true;
      },
      kMaxSseEventBytes);
  std::optional<Completed> completed;
  std::optional<ApiError> failure;

  for (;;) {
    // The clock is read only to wait for bytes and to time polls for the
    // telemetry: frames already split are taken without waiting.
    const auto start = telemetry ? Clock::now() : Clock::time_point{};
    SsePoll poll;
    if (taken == filled) {
      taken = filled = 0;
      poll = feed_until_frame(bytes, parser, idle_deadline(idle_timeout), [&] { return taken < filled; });
    }
    Frame* frame = nullptr;
    // A flat event that scans is valid UTF-8 already: only the others are checked.
    std::optional<SseEventDoc> flat;
    if (poll.outcome == SsePoll::Outcome::Event) {
      frame = &frames[taken++];
      flat = FlatEventScanner(frame->data).scan();
      if (!flat && !quenlor::codec::is_valid_utf8(frame->data)) {
        poll = {SsePoll::Outcome::Error, "UTF8 error: invalid utf-8 sequence in an event"};
        frame = nullptr;
      }
    }
    if (telemetry) {
      if (frame) {
        poll.kind = frame->name;
        poll.text = frame->data;
      }
      telemetry->on_sse_poll(poll, Clock::now() - start);
    }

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

    std::string& data = frame->data;
    if (quenlor::log::enabled(quenlor::log::Level::trace)) quenlor::log::trace("SSE event: " + data);
    std::string error;
    std::optional<SseEventDoc> general;
    if (!flat) general = read_frame(data, error);
    SseEventDoc* const event = flat ? &*flat : general ? &*general : nullptr;
    if (!event) {
      quenlor::log::debug("Failed to parse SSE event: " + error + ", data: " + data);
      continue;
    }
    take_delta(*event, data);  // the frame's text is the delta's from here on
    using K = ResponseEvent::Kind;
    bool delivered = true;
    switch (event->type) {
      case EventType::Created:
        if (event->response) sender.send(ResponseEvent::created());  // a consumer gone is noticed later
        break;
      case EventType::OutputItemAdded:
      case EventType::OutputItemDone:
        if (event->item) {
          if (auto item = read_item(std::move(*event->item))) {
            delivered = sender.send(ResponseEvent::item_event(
                event->type == EventType::OutputItemAdded ? K::OutputItemAdded : K::OutputItemDone, std::move(*item)));
          }
        }
        break;
      case EventType::OutputTextDelta:
        if (event->delta) delivered = sender.send(ResponseEvent::text_delta(K::OutputTextDelta, std::move(*event->delta)));
        break;
      case EventType::ReasoningSummaryDelta:
        if (event->delta && event->summary_index) {
          delivered = sender.send(ResponseEvent::text_delta(K::ReasoningSummaryDelta, std::move(*event->delta), *event->summary_index));
        }
        break;
      case EventType::ReasoningContentDelta:
        if (event->delta && event->content_index) {
          delivered = sender.send(ResponseEvent::text_delta(K::ReasoningContentDelta, std::move(*event->delta), *event->content_index));
        }
        break;
      case EventType::ReasoningSummaryPartAdded:
        if (event->summary_index) {
          delivered = sender.send(ResponseEvent::text_delta(K::ReasoningSummaryPartAdded, {}, *event->summary_index));
        }
        break;
      case EventType::Completed:
        if (event->response) {
          try {
            completed = read_completed(*event->response);
          } catch (const std::exception& e) {
            const std::string text = std::string("failed to parse ResponseCompleted: ") + e.what();
            quenlor::log::debug(text);
            failure = ApiError::stream(text);
          }
        }
        break;
      case EventType::Failed:
        if (event->response) failure = classify_failure(*event->response);
        break;
      case EventType::Other: break;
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
