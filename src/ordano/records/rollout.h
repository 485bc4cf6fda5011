#pragma once
// The records a session is recorded as. A RolloutItem is one recorded item
// of five kinds, adjacently tagged: {"type": kind, "payload": record}, the
// two in either order on reading, other members skipped, either repeated
// refused. A RolloutLine is one line of a JSON-lines recording: "timestamp"
// first, then the item's "type" and "payload" beside it:
//   {"timestamp":"2025-03-05T14:07:09.005Z","type":"event_msg","payload":{"type":"warning","message":"m"}}
//
// A recording line is read in two steps, as a recorder reads it: the line
// is parsed whole into a JSON tree in which a repeated key keeps its first
// place and its last value, then the line is read from that tree. A line
// over kMaxRecordingLineBytes is refused before it is parsed.
//
// Errors: quenlor::codec::CodecError (see ordano/records/record_rules.h).
// Writers append whole lines only: a failed write leaves the caller's
// buffer as it was.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ordano/records/event_msg.h"
#include "ordano/records/record_rules.h"
#include "ordano/records/response_item.h"
#include "ordano/records/session_meta.h"
#include "ordano/records/turn_context.h"

namespace ordano {

inline constexpr std::size_t kMaxRecordingLineBytes = std::size_t{64} << 20;

// A compaction of the conversation: a local summary in "message", or (with
// an empty message) the history the model service sent back.
struct CompactedItem {
  std::string message;
  std::optional<std::vector<ResponseItem>> replacement_history;  // left out when absent
  QUENLOR_RECORD(CompactedItem, QUENLOR_FIELD(message, "message"),
                 QUENLOR_FIELD(replacement_history, "replacement_history"))
  bool operator==(const CompactedItem&) const = default;
};

struct RolloutItem {
  std::variant<SessionMetaLine, ResponseItem, CompactedItem, TurnContextItem, EventMsg> value;
  static constexpr auto union_table = quenlor::codec::adjacently_tagged(
      "RolloutItem", "type", "payload", {"session_meta", "response_item", "compacted", "turn_context", "event_msg"});
  bool operator==(const RolloutItem&) const = default;
};

struct RolloutLine {
  std::string timestamp;  // opaque text, never parsed
  RolloutItem item;
  QUENLOR_RECORD(RolloutLine, QUENLOR_FIELD(timestamp, "timestamp"), QUENLOR_FLATTEN(item))
  bool operator==(const RolloutLine&) const = default;
};

// Reads one recording line through the JSON tree (see above). A line over
// kMaxRecordingLineBytes fails with "recording line of <n> bytes is over the
// limit of 67108864 bytes" unparsed; JSON syntax failures end with " at
// line L column C", failures of the line's records do not.
RolloutLine read_rollout_line(std::string_view line);
// The same two steps apart, for readers that tell a line that is not JSON
// from one that is not a recording line: the line's JSON tree (the limit
// and syntax failures), then the line from that tree.
quenlor::codec::Content parse_rollout_line_json(std::string_view line);
RolloutLine read_rollout_line_tree(quenlor::codec::Content tree);

// Appends the line's compact JSON text followed by one line feed.
void append_rollout_line(std::string& out, const RolloutLine& line);

// A line as a writer whose reader refuses lines over `max_bytes` writes it.
// A line that fits is the text of append_rollout_line. A longer one has its
// longest texts shortened, longest first and as few as it takes, so that
// the item keeps its place (a tool call keeps an output): a shortened text
// keeps its start and its end, whole characters only, around the marker
// "…[N bytes cut: the recording line was over M bytes]…" (N the bytes taken
// out, M the limit). Texts of at most kMinCutTextBytes (tags, ids, names,
// times) are never shortened; when shortening the others cannot make the
// line fit, `text` is empty. Fails as append_rollout_line does.
inline constexpr std::size_t kMinCutTextBytes = 256;
struct FittedRolloutLine {
  std::string text;            // the line and its line feed; empty when it cannot fit
  std::size_t full_bytes = 0;  // the whole line's length, line feed aside
  std::size_t cut_texts = 0;   // how many texts were shortened
};
FittedRolloutLine fit_rollout_line(const RolloutLine& line, std::size_t max_bytes = kMaxRecordingLineBytes);

// The time a recorder stamps on a line: "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC,
// the milliseconds cut, not rounded.
std::string recording_timestamp(std::int64_t unix_nanos);

// The history a conversation starts from.
struct InitialHistory {
  struct Fresh {};
  struct FromRecording {
    ConversationId conversation_id;
    std::vector<RolloutItem> items;
    std::filesystem::path rollout_path;
  };
  struct FromItems {
    std::vector<RolloutItem> items;
  };
  std::variant<Fresh, FromRecording, FromItems> value;

  // Absent for a fresh conversation; otherwise a copy of every event item's
  // event, in order (perhaps none).
  std::optional<std::vector<EventMsg>> get_event_msgs() const;
  // Empty for a fresh conversation; otherwise a copy of every item.
  std::vector<RolloutItem> get_rollout_items() const;
};

// The events among recorded items, in recording order.
std::vector<EventMsg> collect_event_msgs(std::span<const RolloutItem> items);

// One "response_item" per conversation item, in order.
std::vector<RolloutItem> rollout_items_from_response_items(std::span<const ResponseItem> items);

}  // namespace ordano
