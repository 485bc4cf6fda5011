/*
 * Writes the timed-order map as JSON text and reads it back. The map's keys are not stored, since
 * decoding rebuilds them from each record's pending id.
 */
#include "futulink/timed/timed_state_file.h"

#include <utility>
#include <vector>

#include "common/codec/json_pretty_writer.h"
#include "futulink/timed/timed_codecs.h"

namespace futulink {

namespace {

struct PersistedTimedRegistry {
  std::vector<PersistedTimedOrder> pending;

  static constexpr bool object_form_only = true;
  QUENLOR_RECORD(PersistedTimedRegistry, QUENLOR_FIELD(pending, "pending").with_default())
};

bool finite(const std::optional<PersistedOrderSpec>& spec) noexcept { return !spec || !non_finite_field(*spec); }

}  // namespace

std::optional<std::string> encode_timed_state(const TimedOrderMap& pending) {
  // All records are checked before any text is produced, so one non-finite number in an order or a
  // child rejects the whole state.
  for (const auto& [id, record] : pending) {
    if (non_finite_field(record.order)) return std::nullopt;
    if (record.bracket && !(finite(record.bracket->take_profit) && finite(record.bracket->stop_loss))) {
      return std::nullopt;
    }
  }
  std::string out;
  quenlor::codec::JsonPrettyWriter writer(out);
  writer.begin_object();
  writer.key("pending");
  writer.begin_array();
  for (const auto& [id, record] : pending) quenlor::codec::ValueCodec<PersistedTimedOrder>::write(writer, record);
  writer.end_array();
  writer.end_object();
  return out;
}

TimedOrderMap decode_timed_state(std::string_view text) {
  PersistedTimedRegistry persisted = quenlor::codec::read_json_text<PersistedTimedRegistry>(text);
  TimedOrderMap pending;
  for (PersistedTimedOrder& record : persisted.pending) {
    // The id is copied first because the record, including its own id, is moved into the map in
    // the same call.
    std::string key = record.pending_id;
    pending.insert_or_assign(std::move(key), std::move(record));
  }
  return pending;
}

}  // namespace futulink
