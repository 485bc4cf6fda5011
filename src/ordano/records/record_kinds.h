#pragma once
// The record kinds of the developer program (`ordano records kinds`,
// `ordano records canon KIND`): every record by its kebab-case name, with
// one function that reads a value of it and writes its canonical form.
//
// Adding a kind: one row in its family's table (<family>_kinds.cpp), made
// with record_kind<T>("name", "Record") of record_kind_canon.h. Adding a
// family: a new <family>_kinds.cpp defining its table function, declared
// below and listed once in record_kinds.cpp.
//
// Errors: canon throws quenlor::codec::CodecError for input that does not
// read as the kind (the JSON text reader's messages end with " at line L
// column C"), for BSON input that is not lower-case hex of one document,
// and for a value its output form cannot hold.

#include <span>
#include <string>
#include <string_view>

namespace ordano::records {

enum class CanonSource {
  Json,  // JSON text
  Bson,  // lower-case hex of a BSON document {"v": value}
};

enum class CanonForm {
  Json,   // compact JSON text
  Value,  // the JSON value writer's tree, as compact JSON text
  Bson,   // lower-case hex of the BSON document {"v": value}
};

struct RecordKind {
  std::string_view name;    // "mcp-tool"
  std::string_view record;  // what it reads: "Tool", "list of ContentBlock"
  std::string (*canon)(std::string_view input, CanonSource from, CanonForm to);
  // The untagged form where the kind has one (`canon --untagged`): the
  // value read, its payload written bare as a JSON value.
  std::string (*untagged)(std::string_view input, CanonSource from) = nullptr;
};

// Every kind, families in a fixed order, each family in its table's order.
std::span<const RecordKind> record_kinds();
// The kind of that name, or null.
const RecordKind* find_record_kind(std::string_view name);

// The families' tables.
std::span<const RecordKind> mcp_record_kinds();
std::span<const RecordKind> model_content_record_kinds();
std::span<const RecordKind> user_input_record_kinds();
std::span<const RecordKind> conversation_record_kinds();
std::span<const RecordKind> session_record_kinds();
std::span<const RecordKind> model_catalogue_record_kinds();
std::span<const RecordKind> session_event_record_kinds();
std::span<const RecordKind> tool_event_record_kinds();
std::span<const RecordKind> operation_record_kinds();
std::span<const RecordKind> event_record_kinds();

// BSON bytes as lower-case hex and back; the reader takes nothing but pairs
// of lower-case hex digits (white space around them is trimmed).
std::string to_hex(std::string_view bytes);
std::string from_hex(std::string_view text);

}  // namespace ordano::records
