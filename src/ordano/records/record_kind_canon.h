/*
 * Reads a value of a record type from JSON text or hex BSON and writes it again in the form asked
 * for. The record type is fixed at compile time, so a kind table holds plain function pointers,
 * one canon_of instantiation per row.
 */
#pragma once
// The canonical-form function behind every record kind; included by the
// families' kind tables only (it pulls in the JSON value and BSON codecs).

#include <cstdint>
#include <string>
#include <string_view>

#include "common/codec/bson_codec.h"
#include "common/codec/json_value_codec.h"
#include "common/codec/record.h"
#include "ordano/records/record_kinds.h"

namespace ordano::records {

template <class T>
T read_for_canon(std::string_view input, CanonSource from) {
  if (from == CanonSource::Json) return quenlor::codec::read_json_text<T>(input);
  const std::string bytes = from_hex(input);
  // `bytes` is a named local because `document` is built from a pointer into it.
  const auto document =
      quenlor::codec::BsonDocument::from_bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return quenlor::codec::read_bson_element<T>(document, "v");
}

// `value` in the form `to`.
template <class T>
std::string written_in(const T& value, CanonForm to) {
  switch (to) {
    case CanonForm::Json: return quenlor::codec::to_json_text(value);
    // Goes through the value tree first, so the text shows what the value writer produced, not the
    // text writer.
    case CanonForm::Value: return quenlor::codec::to_json_text(quenlor::codec::to_json_value(value));
    case CanonForm::Bson: {
      quenlor::codec::BsonDocument document;
      quenlor::codec::append_bson(document, "v", value);
      return to_hex(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
    }
  }
  // Reached only by a value outside the three enumerators.
  return {};
}

template <class T>
std::string canon_of(std::string_view input, CanonSource from, CanonForm to) {
  return written_in(read_for_canon<T>(input, from), to);
}

template <class T>
constexpr RecordKind record_kind(std::string_view name, std::string_view record) {
  // `untagged` keeps its null default; a kind with that form must set it itself.
  return RecordKind{name, record, &canon_of<T>};
}

}  // namespace ordano::records
