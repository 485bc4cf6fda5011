/*
 * Turns raw byte chunks into events handed to a callback. feed() cuts the input at line ends and
 * carries an unfinished line over to the next chunk; line() stores one field, and a blank line
 * makes dispatch() build the event from what the fields left behind. A stop or a size error
 * travels back through status_, which feed() tests before going on, so a finished parser ignores
 * further input.
 */
#include "common/http/sse_parser.h"

#include <algorithm>
#include <charconv>

namespace quenlor::http {
namespace sse_detail {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace sse_detail

SseParser::SseParser(Callback on_event, std::size_t max_event_bytes)
    : on_event_(std::move(on_event)), max_event_bytes_(max_event_bytes) {}

SseParser::Status SseParser::feed(std::string_view chunk) {
  if (status_ != Status::more) return status_;
  if (!started_) {
    // Hold bytes back until we know whether the stream opens with a BOM.
    const std::size_t take = std::min(chunk.size(), sse_detail::kBom.size() - partial_.size());
    partial_.append(chunk.substr(0, take));
    chunk.remove_prefix(take);
    // A prefix of the mark, even an empty one, keeps waiting: after EF BB the third byte decides.
    if (partial_.size() < sse_detail::kBom.size() && sse_detail::kBom.substr(0, partial_.size()) == partial_) {
      return status_;
    }
    started_ = true;
    std::string held = std::move(partial_);
    partial_.clear();
    if (held == sse_detail::kBom) held.clear();
    if (!held.empty()) {
      // started_ is set by now, so this inner call parses the held bytes as ordinary text and goes
      // no deeper. It must run before the rest of the chunk to keep the byte order.
      feed(held);
      if (status_ != Status::more) return status_;
    }
  }
  std::size_t i = 0;
  while (i < chunk.size() && status_ == Status::more) {
    // The flag outlives the call: with "data: a\r" and then "\n", the LF would otherwise count as
    // a blank line and dispatch the event too early.
    if (after_cr_) {
      after_cr_ = false;
      if (chunk[i] == '\n') {
        ++i;
        continue;
      }
    }
    std::size_t j = i;
    while (j < chunk.size() && chunk[j] != '\n' && chunk[j] != '\r') ++j;
    if (j == chunk.size()) {
      if (partial_.size() + (j - i) > max_event_bytes_) {
        status_ = Status::too_large;
        break;
      }
      partial_.append(chunk.substr(i, j - i));
      break;
    }
    if (partial_.empty()) {
      line(chunk.substr(i, j - i));
    } else {
      partial_.append(chunk.substr(i, j - i));
      std::string whole = std::move(partial_);
      partial_.clear();
      line(whole);
    }
    if (chunk[j] == '\r') after_cr_ = true;
    i = j + 1;
  }
  return status_;
}

void SseParser::line(std::string_view text) {
  if (text.size() > max_event_bytes_) {
    status_ = Status::too_large;
    return;
  }
  if (text.empty()) {
    dispatch();
    return;
  }
  if (text.front() == ':') return;  // comment
  std::string_view field = text;
  std::string_view value;
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    field = text.substr(0, colon);
    value = text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  }
  if (field == "event") {
    type_.assign(value);
  } else if (field == "data") {
    if (data_.size() + value.size() + 1 > max_event_bytes_) {
      status_ = Status::too_large;
      return;
    }
    if (has_data_) data_.push_back('\n');
    data_.append(value);
    has_data_ = true;
  } else if (field == "id") {
    if (value.find('\0') == std::string_view::npos) last_id_.assign(value);
  } else if (field == "retry") {
    if (sse_detail::all_digits(value)) {
      std::int64_t ms = 0;
      const auto r = std::from_chars(value.data(), value.data() + value.size(), ms);
      // An overflowing number leaves the earlier delay in place.
      if (r.ec == std::errc()) retry_ms_ = ms;
    }
  }
}

void SseParser::dispatch() {
  if (!has_data_) {
    type_.clear();
    return;
  }
  SseEvent event;
  event.type = type_.empty() ? std::string("message") : std::move(type_);
  event.data = std::move(data_);
  // Copied, not moved: the id and the delay carry over to later events, unlike the type and data.
  event.id = last_id_;
  event.retry_ms = retry_ms_;
  type_.clear();
  data_.clear();
  has_data_ = false;
  if (!on_event_(event)) status_ = Status::stopped;
}

}  // namespace quenlor::http
