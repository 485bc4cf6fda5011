// Recording lines: the two-step reader, the whole-line writer and the
// histories a conversation starts from.
#include "ordano/records/rollout.h"

#include <string_view>
#include <unordered_map>
#include <utility>

#include "common/codec/json_text_reader.h"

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
