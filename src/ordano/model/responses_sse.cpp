#include "ordano/model/responses_sse.h"

#include <cerrno>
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

void process_sse(ByteStream& bytes, ResponseSender& sender, std::chrono::milliseconds idle_timeout,
                 SseTelemetry* telemetry) {
  std::deque<std::string> frames;
  quenlor::http::SseParser parser(
      [&](const quenlor::http::SseEvent& event) {
        frames.push_back(event.data);
        return true;
      },
      kMaxSseEventBytes);
  std::optional<Completed> completed;
  std::optional<ApiError> failure;

  for (;;) {
    const auto start = Clock::now();
    const auto deadline = idle_deadline(idle_timeout);
    SsePoll poll;
    // Chunks until a frame is complete, or the stream ends, fails or idles.
    while (frames.empty()) {
      ByteItem item = bytes.next(deadline);
      if (item.kind == ByteItem::Kind::Chunk) {
        if (parser.feed(item.chunk) == quenlor::http::SseParser::Status::too_large) {
          poll = {SsePoll::Outcome::Error,
                  "Parse error: an event is larger than " + std::to_string(kMaxSseEventBytes >> 20) + " MiB"};
          break;
        }
        continue;
      }
      if (item.kind == ByteItem::Kind::Error) {
        poll = {SsePoll::Outcome::Error, std::string("Transport error: ") + item.error->what()};
      } else if (item.kind == ByteItem::Kind::Timeout) {
        poll = {SsePoll::Outcome::Timeout, {}};
      } else {
        poll = {SsePoll::Outcome::End, {}};
      }
      break;
    }
    if (poll.outcome == SsePoll::Outcome::Event) {
      poll.text = std::move(frames.front());
      frames.pop_front();
      if (!quenlor::codec::is_valid_utf8(poll.text)) {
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
    const Json doc = Json::parse(poll.text, nullptr, false);
    std::string error = "expected value";
    std::optional<SseEventDoc> event = doc.is_discarded() ? std::nullopt : read_event(doc, error);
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
