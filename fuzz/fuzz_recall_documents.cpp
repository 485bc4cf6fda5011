// libFuzzer target for what recall reads from a session store and from
// `vesko recall convert`: the first byte picks the form of the rest, the
// bytes of one stored document (read as a scope, a light session and a
// rollout item document) or the text of a JSON array of rollout documents.
// What reads is converted into messages (with and without a cursor, under
// several limits) and into the view's records. Any input must end in
// documents or a CodecError, never a crash or a sanitizer report; the
// conversion keeps its promises: oldest first, at most the limit unless the
// window moved back to a Human message, nothing for a limit of 0.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "common/codec/bson_codec.h"
#include "common/codec/codec_error.h"
#include "vesko/memory/recall/conversion.h"
#include "vesko/memory/recall/documents.h"
#include "vesko/memory/recall/view.h"

namespace {

void convert(std::vector<vesko::RolloutItemDocument> documents) {
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
    const auto messages = vesko::rollout_docs_to_messages(documents, limit);
    if (limit == 0 && !messages.empty()) std::abort();
    for (std::size_t i = 1; i < messages.size(); ++i) {
      if (messages[i].role == vesko::MessageRole::System) std::abort();
    }
    if (messages.size() > limit && (messages.empty() || messages.front().role != vesko::MessageRole::Human)) std::abort();
    for (const auto& m : messages) (void)vesko::frontend_message(m).dump();
  }
  vesko::sort_rollout_items_desc(documents);
  if (!documents.empty()) {
    const auto cursor = vesko::message_id_of(documents[documents.size() / 2]);
    vesko::apply_rollout_cursor(documents, cursor);
    for (const auto& d : documents) {
      if (d.id && std::memcmp(d.id->data(), cursor.data(), 12) >= 0) std::abort();
    }
    (void)vesko::rollout_docs_to_messages(documents, 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t form = data[0];
  ++data;
  --size;
  if (form % 2 == 0) {
    quenlor::codec::BsonDocument document;
    try {
      document = quenlor::codec::BsonDocument::from_bytes(data, size);
    } catch (const quenlor::codec::CodecError&) {
      return 0;
    }
    try {
      (void)vesko::read_session_scope(document);
    } catch (const quenlor::codec::CodecError&) {
    }
    try {
      (void)vesko::read_session_light(document);
    } catch (const quenlor::codec::CodecError&) {
    }
    try {
      convert({vesko::read_rollout_item(document)});
    } catch (const quenlor::codec::CodecError&) {
    }
    return 0;
  }
  try {
    convert(vesko::read_rollout_items_json(std::string_view(reinterpret_cast<const char*>(data), size)));
  } catch (const quenlor::codec::CodecError&) {
  }
  return 0;
}
