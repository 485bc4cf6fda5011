// Recording lines: the two-step reader, the whole-line writer and the
// histories a conversation starts from.
#include "ordano/records/rollout.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/codec/event_sink.h"
#include "common/codec/json_text_reader.h"
#include "common/codec/json_value_codec.h"

namespace ordano {
namespace {

using quenlor::codec::Content;
using quenlor::codec::ContentMember;

// Objects of more members than this find repeats through a hash map.
constexpr std::size_t kLinearMembers = 16;

// Collapses repeated keys as a JSON value holds them: the first member of a
// key keeps its place and takes the value of the last. Nested values are
// collapsed first. Iterative over the tree's depth, which the text reader
// has bounded already.
void collapse_repeats(Content& root) {
  std::vector<Content*> pending{&root};
  while (!pending.empty()) {
    Content* node = pending.back();
    pending.pop_back();
    if (node->kind() == Content::Kind::Array) {
      for (Content& element : node->as_array()) {
        if (element.kind() == Content::Kind::Array || element.kind() == Content::Kind::Object) {
          pending.push_back(&element);
        }
      }
      continue;
    }
    if (node->kind() != Content::Kind::Object) continue;
    Content::Object& members = node->as_object();
    bool repeated = false;
    if (members.size() <= kLinearMembers) {
      for (std::size_t i = 1; i < members.size() && !repeated; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          if (members[j].key == members[i].key) {
            repeated = true;
            break;
          }
        }
      }
    } else {
      std::unordered_map<std::string_view, std::size_t> seen;
      seen.reserve(members.size());
      for (std::size_t i = 0; i < members.size() && !repeated; ++i) {
        repeated = !seen.emplace(members[i].key, i).second;
      }
    }
    if (repeated) {
      Content::Object kept;
      kept.reserve(members.size());
      std::unordered_map<std::string, std::size_t> place;
      for (ContentMember& member : members) {
        const auto [at, fresh] = place.emplace(member.key, kept.size());
        if (fresh) {
          kept.push_back(std::move(member));
        } else {
          kept[at->second].value = std::move(member.value);
        }
      }
      members = std::move(kept);
    }
    for (ContentMember& member : members) {
      if (member.value.kind() == Content::Kind::Array || member.value.kind() == Content::Kind::Object) {
        pending.push_back(&member.value);
      }
    }
  }
}

std::string line_cut_marker(std::size_t removed, std::size_t max_bytes) {
  return "…[" + std::to_string(removed) + " bytes cut: the recording line was over " + std::to_string(max_bytes) +
         " bytes]…";
}

bool starts_character(char byte) { return (static_cast<unsigned char>(byte) & 0xc0) != 0x80; }

// `text` with at least `remove` bytes of its middle replaced by the marker.
// Both cuts fall before a byte that starts a character (or at an end), so
// the kept start and end are written exactly as they were in the whole text,
// and taking out n bytes shortens the written text by n bytes at least.
std::string cut_line_text(std::string_view text, std::size_t remove, std::size_t max_bytes) {
  const std::size_t keep = text.size() > remove ? text.size() - remove : 0;
  std::size_t head = keep / 2;
  while (head > 0 && !starts_character(text[head])) --head;
  std::size_t tail = text.size() - (keep - keep / 2);
  while (tail < text.size() && !starts_character(text[tail])) ++tail;
  std::string out(text.substr(0, head));
  out += line_cut_marker(tail - head, max_bytes);
  out.append(text.substr(tail));
  return out;
}

// Compact JSON text as JsonTextWriter writes it, taken through the event
// interface so that it reaches every record's writer, the event set's too.
// String values are counted in writing order: the sizes of each are noted,
// and those named in `cuts` (index to bytes to take out) are written cut.
class LineTextCutter final : public quenlor::codec::EventSink {
 public:
  struct Text {
    std::size_t index;
    std::size_t bytes;    // its own length
    std::size_t written;  // its written length, quotes and separator included
  };

  LineTextCutter(std::string& out, const std::unordered_map<std::size_t, std::size_t>& cuts, std::size_t max_bytes)
      : out_(out), writer_(out), cuts_(cuts), max_bytes_(max_bytes) {}

  void begin_object() override { writer_.begin_object(); }
  void end_object() override { writer_.end_object(); }
  void begin_array() override { writer_.begin_array(); }
  void end_array() override { writer_.end_array(); }
  void key(std::string_view name) override { writer_.key(name); }
  void null() override { writer_.null(); }
  void boolean(bool value) override { writer_.boolean(value); }
  void int64(std::int64_t value) override { writer_.int64(value); }
  void int32(std::int32_t value) override { writer_.int32(value); }
  void uint64(std::uint64_t value) override { writer_.uint64(value); }
  void float64(double value) override { writer_.float64(value); }
  void float32(float value) override { writer_.float32(value); }
  void string(std::string_view value) override {
    const std::size_t index = texts_.size();
    const std::size_t before = out_.size();
    if (const auto cut = cuts_.find(index); cut != cuts_.end()) {
      writer_.string(cut_line_text(value, cut->second, max_bytes_));
    } else {
      writer_.string(value);
    }
    texts_.push_back(Text{index, value.size(), out_.size() - before});
  }
  // Taken apart here, rather than written whole, so that its strings can be
  // cut too; the text is the one JsonTextWriter writes.
  void json_value(const quenlor::codec::JsonValue& value) override {
    quenlor::codec::send_json_value_events(*this, value);
  }

  std::vector<Text>& texts() { return texts_; }

 private:
  std::string& out_;
  quenlor::codec::JsonTextWriter writer_;
  const std::unordered_map<std::size_t, std::size_t>& cuts_;
  std::size_t max_bytes_;
  std::vector<Text> texts_;
};

constexpr void put_digits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

RolloutLine read_rollout_line(std::string_view line) { return read_rollout_line_tree(parse_rollout_line_json(line)); }

Content parse_rollout_line_json(std::string_view line) {
  if (line.size() > kMaxRecordingLineBytes) {
    throw quenlor::codec::CodecError(quenlor::codec::ErrorOrigin::Json,
                                     "recording line of " + std::to_string(line.size()) +
                                         " bytes is over the limit of " + std::to_string(kMaxRecordingLineBytes) +
                                         " bytes");
  }
  return quenlor::codec::parse_json_text(line);
}

RolloutLine read_rollout_line_tree(Content tree) {
  collapse_repeats(tree);
  return quenlor::codec::read_content<RolloutLine>(std::move(tree), quenlor::codec::ContentSource::Json);
}

void append_rollout_line(std::string& out, const RolloutLine& line) {
  // Written whole into a scratch buffer first: a write that fails half way
  // (a path that is not UTF-8) leaves no broken line behind.
  std::string scratch;
  quenlor::codec::write_json_text(scratch, line);
  scratch.push_back('\n');
  out.append(scratch);
}

FittedRolloutLine fit_rollout_line(const RolloutLine& line, std::size_t max_bytes) {
  FittedRolloutLine fitted;
  append_rollout_line(fitted.text, line);
  fitted.full_bytes = fitted.text.size() - 1;
  if (fitted.full_bytes <= max_bytes) return fitted;
  fitted.text = std::string();

  // Measure every text, then plan the cuts, longest written text first.
  const std::unordered_map<std::size_t, std::size_t> no_cuts;
  std::vector<LineTextCutter::Text> texts;
  {
    std::string measured;
    LineTextCutter measuring(measured, no_cuts, max_bytes);
    quenlor::codec::ValueCodec<RolloutLine>::write(static_cast<quenlor::codec::EventSink&>(measuring), line);
    texts = std::move(measuring.texts());
  }
  std::stable_sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.written > b.written; });
  std::unordered_map<std::size_t, std::size_t> cuts;
  std::size_t over = fitted.full_bytes - max_bytes;
  for (const auto& text : texts) {
    if (over == 0) break;
    if (text.bytes <= kMinCutTextBytes) continue;
    // The marker at its longest for this text (the count of bytes taken out
    // has no more digits than the text's length).
    const std::size_t marker = line_cut_marker(text.bytes, max_bytes).size();
    const std::size_t remove = std::min(text.bytes, over + marker);
    // What the text gives back at least: all of its written form (bar its
    // quotes and a separator) when it goes whole, else the bytes taken out.
    const std::size_t gain =
        remove == text.bytes ? text.written - std::min(text.written, marker + 3) : remove - std::min(remove, marker);
    if (gain == 0) continue;
    cuts.emplace(text.index, remove);
    over -= std::min(over, gain);
  }
  if (over > 0) return fitted;

  std::string cut;
  LineTextCutter cutting(cut, cuts, max_bytes);
  quenlor::codec::ValueCodec<RolloutLine>::write(static_cast<quenlor::codec::EventSink&>(cutting), line);
  if (cut.size() > max_bytes) return fitted;
  cut.push_back('\n');
  fitted.text = std::move(cut);
  fitted.cut_texts = cuts.size();
  return fitted;
}

std::string recording_timestamp(std::int64_t unix_nanos) {
  std::int64_t millis = unix_nanos / 1'000'000;
  if (unix_nanos % 1'000'000 < 0) --millis;  // cut toward the past, before 1970 too
  std::int64_t days = millis / 86'400'000;
  std::int64_t in_day = millis % 86'400'000;
  if (in_day < 0) {
    in_day += 86'400'000;
    --days;
  }
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const auto year = static_cast<unsigned>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0));
  const auto ms = static_cast<unsigned>(in_day);
  std::string out = "0000-00-00T00:00:00.000Z";
  put_digits(out.data(), year % 10000, 4);
  put_digits(out.data() + 5, month, 2);
  put_digits(out.data() + 8, day, 2);
  put_digits(out.data() + 11, ms / 3'600'000, 2);
  put_digits(out.data() + 14, ms / 60'000 % 60, 2);
  put_digits(out.data() + 17, ms / 1000 % 60, 2);
  put_digits(out.data() + 20, ms % 1000, 3);
  return out;
}

std::vector<EventMsg> collect_event_msgs(std::span<const RolloutItem> items) {
  std::vector<EventMsg> out;
  for (const RolloutItem& item : items) {
    if (const auto* event = std::get_if<EventMsg>(&item.value)) out.push_back(*event);
  }
  return out;
}

std::optional<std::vector<EventMsg>> InitialHistory::get_event_msgs() const {
  if (const auto* recording = std::get_if<FromRecording>(&value)) return collect_event_msgs(recording->items);
  if (const auto* given = std::get_if<FromItems>(&value)) return collect_event_msgs(given->items);
  return std::nullopt;
}

std::vector<RolloutItem> InitialHistory::get_rollout_items() const {
  if (const auto* recording = std::get_if<FromRecording>(&value)) return recording->items;
  if (const auto* given = std::get_if<FromItems>(&value)) return given->items;
  return {};
}

std::vector<RolloutItem> rollout_items_from_response_items(std::span<const ResponseItem> items) {
  std::vector<RolloutItem> out;
  out.reserve(items.size());
  for (const ResponseItem& item : items) out.push_back(RolloutItem{item});
  return out;
}

}  // namespace ordano
